#!/usr/bin/env bash
# Runs a command with a private PostgreSQL server for the station's tests: a new cluster in a
# temporary folder, listening on loopback only at a free port, with a user whose password the
# tests check never leaks. The command finds the server in KOLIBRA_TEST_PG_URL. The server is
# stopped and its folder removed afterwards, whatever the command's outcome.
#
#   scripts/with-postgres.sh COMMAND [ARGS...]
#
# Without Debian's postgresql package (scripts/deps.sh --tests) the command runs without the
# URL, and the tests that need the server say that they skip.
set -euo pipefail
bin=/usr/lib/postgresql/15/bin
if [ ! -x "$bin/initdb" ]; then
  echo "with-postgres: no PostgreSQL server in $bin; its tests skip" >&2
  exec "$@"
fi
dir=$(mktemp -d /tmp/kolibra-pg.XXXXXX)
# root may not run postgres: the server runs as nobody, in a folder that user owns.
as=()
if [ "$(id -u)" -eq 0 ]; then
  chown nobody "$dir"
  as=(runuser -u nobody --)
  user=nobody
else
  user=$(id -un)
fi
password="kolibra-$RANDOM-$RANDOM"
printf '%s\n' "$password" > "$dir/pw"
[ ${#as[@]} -eq 0 ] || chown nobody "$dir/pw"
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
stop() {
  "${as[@]}" "$bin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap stop EXIT
"${as[@]}" "$bin/initdb" -D "$dir/data" -U "$user" --pwfile="$dir/pw" --auth-host=scram-sha-256 \
  --auth-local=trust -E UTF8 >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
"${as[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w \
  -o "-c listen_addresses=127.0.0.1 -p $port -k $dir -c fsync=off" start >/dev/null ||
  { cat "$dir/server.log" >&2; exit 1; }
export KOLIBRA_TEST_PG_URL="postgresql://$user:$password@127.0.0.1:$port/postgres"
set +e
"$@"
rc=$?
exit $rc
