#!/usr/bin/env bash
# The bash completion of kolibra-cli, driven as bash drives it: commands and options come
# from the program's own --help, line options with their blanks escaped, chip names from the
# catalog, image files by extension.
#
#   completion.sh BIN_DIR COMPLETION_FILE CATALOG EXAMPLES_DIR
set -uo pipefail
bin=$(cd "$1" && pwd) completion=$2 catalog=$3 examples=$4

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/kolibra"
cp "$catalog" "$tmp/kolibra/targets.cfi"
export XDG_CONFIG_HOME=$tmp PATH="$bin:$PATH"

source /usr/share/bash-completion/bash_completion || exit 1
source "$completion" || exit 1

failed=0

# Prints the completions of a command line that ends where the cursor is.
complete_line() {
  COMP_LINE=$1
  COMP_POINT=${#COMP_LINE}
  read -ra COMP_WORDS <<<"$COMP_LINE"
  [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _kolibra_cli kolibra-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

check() {  # line, expected completions (sorted, blank-separated)
  local got
  got=$(cd "$examples" && complete_line "$1")
  if [ "$got" != "$2" ]; then
    echo "FAIL: '$1': expected '$2', got '$got'"
    failed=1
  else
    echo "ok: '$1' -> $got"
  fi
}

# Every command of --help is offered (others may be added later).
commands=$(cd "$examples" && complete_line "kolibra-cli ")
for c in --help auto blank erase identify load ports program read verify; do
  [[ " $commands " == *" $c "* ]] || { echo "FAIL: command $c not offered: $commands"; failed=1; }
done
check "kolibra-cli ver" "verify"
check "kolibra-cli auto --ch" "--chip"
check "kolibra-cli read out.bin --t" "--to"
check "kolibra-cli identify --reset DTR" 'DTR\ hi DTR\ lo'
check "kolibra-cli auto --chip STM32F10x-M" "STM32F10x-MD"
check "kolibra-cli auto --erase-mode " "0 1 2 3 all pages unprotect-all unprotect-pages"
check "kolibra-cli auto --format " "bin elf hex srec"
check "kolibra-cli --lang " "de en"
check "kolibra-cli auto --lang " "de en"
check "kolibra-cli --lang en ver" "verify"
check "kolibra-cli --lang en auto --ch" "--chip"
# Image files by extension, ELF included.
cp "$examples"/* "$tmp/" && touch "$tmp/blinky.elf" "$tmp/blinky.txt"
examples=$tmp
check "kolibra-cli program blinky." "blinky.bin blinky.elf blinky.hex blinky.s19"
# Chip names and ports come from the program itself: its catalog, the devices it finds.
check "kolibra-cli blank --chip STM32F40" "STM32F401xB STM32F401xC STM32F401xD STM32F401xE STM32F407xE STM32F40x/F41x"
"$bin/kolibra-sim" --no-pacing >"$tmp/sim.txt" &
sim=$!
for _ in $(seq 50); do [ -s "$tmp/sim.txt" ] && break; sleep 0.1; done
device=$(head -n1 "$tmp/sim.txt")
ports=$(cd "$examples" && complete_line "kolibra-cli blank --port ${device%/*}/")
kill "$sim"
wait "$sim" 2>/dev/null
if [[ -z $device || " $ports " != *" $device "* ]]; then
  echo "FAIL: the simulator's port $device is not offered: $ports"
  failed=1
else
  echo "ok: --port offers $device"
fi
exit $failed
