#!/usr/bin/python3
"""Host side of scripts/qemu-gpio.sh: the cases, the board they model, and the checks.

--write-cases FILE   writes the guest's shell script of the cases (run by its /init)
otherwise            starts kolibra-sim (its chip's pins fed through --pins) and QEMU, follows
                     QEMU's trace of the PL061 outputs and of the FTDI adapter's modem lines,
                     turns them into the chip's NRST and BOOT0 levels as each case wires them,
                     and checks every case: PASS or FAIL.
"""
import argparse
import os
import re
import selectors
import shlex
import subprocess
import sys
import time

CLI = "kolibra-cli"
PORT = ["--no-config", "--port", "/dev/ttyUSB0", "--baud", "115200", "--quiet"]
# A blank check of the first KiB, then the restart into the application.
BLANK = ["blank", "--chip", "STM32F10x-MD", "--flash-len", "1K", "--appstart", "1"]
# A delay of the sequence may take this much longer than named: the guest runs on an emulated
# processor, its timer and the trace on the host's clock. It may be up to a millisecond
# shorter: a wait counts whole milliseconds of the tick count, and starts within one.
SLACK_MS = 40.0
TICK_MS = 1.0

# The pin changes of the default sequences: into the bootloader (boot active, reset active,
# 20 ms, reset released) and into the application (reset active, boot inactive, 20 ms, reset
# released). (pin, level at the chip's pin, least delay after the step before in ms).
ENTER = [("boot", 1, None), ("reset", 0, 0), ("reset", 1, 20)]
EXIT = [("reset", 0, None), ("boot", 0, 0), ("reset", 1, 20)]
# The blank check asks the chip for its flash size and synchronises once more on the same open:
# the boot line is still active, the reset pulse comes again.
RESYNC = [("reset", 0, None), ("reset", 1, 20)]
# The chip's state after steps 3, 5 and 8 of such a run.
BLANK_STATES = {3: "bootloader", 5: "bootloader", 8: "application"}

# Each case: name, the command's arguments, how the board wires NRST and BOOT0 (a PL061 line
# ("gpio", offset, inverted by a transistor), the adapter's DTR or RTS as the usual
# auto-reset wiring has them, or a jumper), the exit status and a text it must print, the
# pin changes that must follow each other, and the state the chip must be in after some of
# them (reset into its bootloader, restarted into its application).
CASES = [
    dict(name="reset-only-gpio",
         args=["identify", "--reset-line", "gpiochip0:4", "--boot", "aus"],
         reset=("gpio", 4, False), boot=("tied", 1), rc=0, text="STM32F10x",
         steps=[("reset", 0, None), ("reset", 1, 20)], states={2: "bootloader"}),
    dict(name="both-gpio-by-label",
         args=BLANK + ["--reset-line", "9030000.pl061:4", "--boot-line", "gpiochip0:5"],
         reset=("gpio", 4, False), boot=("gpio", 5, False), rc=0, text="leer",
         steps=ENTER + RESYNC + EXIT, states=BLANK_STATES),
    dict(name="reset-dtr-boot-gpio",
         args=BLANK + ["--reset", "DTR hi", "--boot-line", "gpiochip0:5"],
         reset=("dtr",), boot=("gpio", 5, False), rc=0, text="leer",
         steps=ENTER + RESYNC + EXIT, states=BLANK_STATES),
    dict(name="active-low-lines",
         args=BLANK + ["--reset-line", "gpiochip0:6:low", "--boot-line", "gpiochip0:7:low"],
         reset=("gpio", 6, True), boot=("gpio", 7, True), rc=0, text="leer",
         steps=ENTER + RESYNC + EXIT, states=BLANK_STATES),
    dict(name="line-already-held",
         args=["identify", "--reset-line", "gpiochip0:3"],
         reset=("gpio", 3, False), boot=("tied", 1), rc=1,
         text='gpiochip0 line 3 is in use by "GPIO Key Poweroff"', steps=[], quiet=True),
    dict(name="custom-enter-exit",
         args=BLANK + ["--reset-line", "gpiochip0:4", "--boot-line", "gpiochip0:5",
                       "--enter", "reset=0,5ms,boot=1,10ms,reset=1,40ms",
                       "--exit", "boot=0,30ms,reset=0,10ms,reset=1"],
         reset=("gpio", 4, False), boot=("gpio", 5, False), rc=0, text="leer",
         steps=[("reset", 0, None), ("boot", 1, 5), ("reset", 1, 10),
                ("reset", 0, None), ("reset", 1, 15),
                ("boot", 0, None), ("reset", 0, 30), ("reset", 1, 10)], states=BLANK_STATES),
    dict(name="dtr-rts-default",
         args=BLANK + ["--reset", "DTR hi", "--boot", "RTS hi"],
         reset=("dtr",), boot=("rts",), rc=0, text="leer",
         steps=ENTER + RESYNC + EXIT, states=BLANK_STATES),
    dict(name="sequence-checked-first",
         args=["identify", "--reset-line", "gpiochip0:4", "--enter", "boot=1,reset=0,20,reset=1"],
         reset=("gpio", 4, False), boot=("tied", 1), rc=2, text="a delay needs its unit",
         steps=[], quiet=True),
    # While a command runs, the kernel's list of requested lines names its two as "kolibra"
    # (the sequence's last delay keeps it running for a second).
    dict(name="lines-held-while-running",
         shell=" ".join(shlex.quote(a) for a in [CLI, "identify", "--reset-line", "gpiochip0:4",
                                                 "--boot-line", "gpiochip0:5", "--enter",
                                                 "boot=1,reset=0,20ms,reset=1,1s"] + PORT) +
         " >/dev/null 2>&1 & sleep 0.5; grep kolibra /sys/kernel/debug/gpio; wait $!",
         reset=("gpio", 4, False), boot=("gpio", 5, False), rc=0, text="|kolibra",
         steps=ENTER, states={3: "bootloader"}),
    # Every line is given back at the end of its command: the kernel's list of requested lines
    # names the power button's and no "kolibra".
    dict(name="lines-released",
         shell="cat /sys/kernel/debug/gpio",
         reset=("tied", 1), boot=("tied", 0), rc=0, text="GPIO Key Poweroff", absent="kolibra",
         steps=[], quiet=True),
]


def write_cases(path):
    with open(path, "w") as f:
        for c in CASES:
            cmd = c.get("shell") or " ".join(shlex.quote(a) for a in [CLI] + c["args"] + PORT)
            f.write(f"echo '@@CASE {c['name']}'\nread ack\n{cmd} 2>&1\n"
                    f"echo \"@@END {c['name']} $?\"\n")


TRACE_GPIO = re.compile(r"@(\d+)\.(\d+):pl061_set_output \S+ setting output (\d+) to (\d+)")
TRACE_USB = re.compile(r"@(\d+)\.(\d+):usb_serial_handle_control dev \S+ got control "
                       r"0x([0-9a-f]+), value 0x([0-9a-f]+)")
FTDI_SET_MDM_CTRL = 0x4001  # vendor request to the device, SET_MODEM_CTRL


class Board:
    """The lines as QEMU last traced them, and the chip's pins as the case wires them."""

    def __init__(self):
        self.gpio = {}  # offset -> level; a line never traced is pulled up (PL061 on virt)
        self.dtr = self.rts = False  # asserted

    def level(self, wire):
        kind = wire[0]
        if kind == "gpio":
            return self.gpio.get(wire[1], 1) ^ (1 if wire[2] else 0)
        if kind == "dtr":  # asserted DTR holds NRST low
            return 0 if self.dtr else 1
        if kind == "rts":  # asserted RTS drives BOOT0 high
            return 1 if self.rts else 0
        return wire[1]


class Harness:
    def __init__(self, a):
        self.a = a
        self.board = Board()
        self.case = None
        self.results = []
        self.pins = None
        self.written = []  # pin lines written to the chip, their answers pending
        self.modem_events = 0

    def start(self):
        fifo = os.path.join(self.a.work, "pins")
        os.mkfifo(fifo)
        self.sim = subprocess.Popen([self.a.sim, "--pid", "0x410", "--flash-size", "128K",
                                     "--no-pacing", "--pins", fifo],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.pty = self.sim.stdout.readline().decode().strip()
        self.sim.stdout.readline()
        self.pins = open(fifo, "w", buffering=1)
        self.qemu = subprocess.Popen(
            ["qemu-system-aarch64", "-M", "virt", "-cpu", "cortex-a57", "-smp", "2", "-m", "512",
             "-nodefaults", "-no-reboot", "-display", "none", "-monitor", "none",
             "-kernel", self.a.kernel, "-initrd", self.a.initrd,
             "-append", "console=ttyAMA0 quiet panic=-1 rdinit=/init",
             "-serial", "stdio", "-device", "qemu-xhci,id=xhci",
             "-chardev", "serial,id=ftdi,path=" + self.pty,
             "-device", "usb-serial,bus=xhci.0,chardev=ftdi",
             "-msg", "timestamp=on", "-trace", "pl061_set_output",
             "-trace", "usb_serial_handle_control"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    # The chip's pins for the current case; a change goes to the chip and into the case's log.
    def drive(self, t):
        if not self.case:
            return
        c = self.case
        for pin in ("boot", "reset"):
            lv = self.board.level(c[pin])
            if lv != c["levels"][pin]:
                c["levels"][pin] = lv
                c["events"].append([pin, lv, t, None])
                self.send(f"{pin}={lv}", c["events"][-1])

    def send(self, line, event=None):
        self.written.append(event)
        self.pins.write(line + "\n")

    def sim_line(self, line):
        m = re.match(r"pins reset=\d boot=\d (\w+)", line)
        if m and self.written:
            event = self.written.pop(0)
            if event is not None:
                event[3] = m.group(1)

    def trace(self, line):
        m = TRACE_GPIO.search(line)
        if m:
            t = int(m.group(1)) + int(m.group(2)) / 1e6
            self.board.gpio[int(m.group(3))] = int(m.group(4))
            if self.case:
                self.case["lines"].append(f"{m.group(3)}={m.group(4)}")
            self.drive(t)
            return
        m = TRACE_USB.search(line)
        if m and int(m.group(3), 16) == FTDI_SET_MDM_CTRL:
            t = int(m.group(1)) + int(m.group(2)) / 1e6
            v = int(m.group(4), 16)
            if v & 0x100:
                self.board.dtr = bool(v & 1)
            if v & 0x200:
                self.board.rts = bool(v & 2)
            if self.case:
                self.case["modem"] += 1
            self.drive(t)

    def begin(self, name):
        c = dict(next(x for x in CASES if x["name"] == name))
        c.update(events=[], out=[], modem=0, levels={}, lines=[])
        # The board at rest: the chip restarted into its application, then the case's wiring.
        for line in ("boot=0", "reset=0", "reset=1"):
            self.send(line)
        for pin in ("boot", "reset"):
            c["levels"][pin] = self.board.level(c[pin])
            self.send(f"{pin}={c['levels'][pin]}")
        self.case = c

    def end(self, rc):
        self.case["rc"] = rc
        self.results.append(self.case)
        self.case = None

    def run(self):
        t0 = time.monotonic()
        self.start()
        sel = selectors.DefaultSelector()
        bufs = {}
        for f, kind in ((self.qemu.stdout, "console"), (self.qemu.stderr, "trace"),
                        (self.sim.stdout, "sim")):
            os.set_blocking(f.fileno(), False)
            sel.register(f, selectors.EVENT_READ, kind)
            bufs[kind] = b""
        console = []  # console lines not yet acted on
        settle_until = None  # a case has ended: its last trace and chip lines still come in
        go_at = None
        done = False
        deadline = t0 + 240
        while time.monotonic() < deadline:
            for key, _ in sel.select(0.02):
                data = os.read(key.fileobj.fileno(), 65536)
                if not data:
                    sel.unregister(key.fileobj)
                    if key.data == "console":
                        done = True
                    continue
                bufs[key.data] += data
                *lines, bufs[key.data] = bufs[key.data].split(b"\n")
                for raw in lines:
                    line = raw.decode("utf-8", "replace").rstrip("\r")
                    if key.data == "trace":
                        self.trace(line)
                    elif key.data == "sim":
                        self.sim_line(line)
                    else:
                        console.append(line)
            now = time.monotonic()
            if go_at and now >= go_at:
                self.qemu.stdin.write(b"go\n")
                self.qemu.stdin.flush()
                go_at = None
            while console and not go_at and not (settle_until and now < settle_until):
                if settle_until:
                    settle_until = None
                    self.end(self.ending)
                line = console.pop(0)
                if line.startswith("@@CASE "):
                    self.begin(line.split()[1])
                    go_at = now + 0.1  # the chip takes its pins before the guest goes on
                elif line.startswith("@@END ") and self.case:
                    self.ending = int(line.split()[2])
                    settle_until = now + 0.3
                elif line.startswith("@@DONE"):
                    done = True
                elif line.startswith("@@"):
                    print("guest:", line)
                elif self.case and line.strip() and line.strip() != "go":
                    self.case["out"].append(line)
            if settle_until and now >= settle_until and not console:
                settle_until = None
                self.end(self.ending)
            if done and not settle_until and not console:
                break
        self.qemu.kill()
        self.qemu.wait()
        self.sim.terminate()
        self.sim.wait()
        return self.report(time.monotonic() - t0)

    def check(self, c):
        why = []
        if c["rc"] != c["rc_expected"]:
            why.append(f"exit status {c['rc']}, not {c['rc_expected']}")
        out = "\n".join(c["out"])
        if c["text"] not in out:
            why.append(f"no '{c['text']}' in the output")
        if c.get("absent") and c["absent"] in out:
            why.append(f"'{c['absent']}' in the output")
        ev = c["events"]
        steps = c["steps"]
        detail = ""
        if not steps:
            if ev:
                why.append("pins moved: " + ", ".join(f"{p}={lv}" for p, lv, _, _ in ev))
            if c.get("quiet") and c["modem"]:
                why.append("the port was opened")
            return why, "no pin moved, port not opened" if not why else ""
        pairs = [(p, lv) for p, lv, _, _ in ev]
        want = [(p, lv) for p, lv, _ in steps]
        at = next((i for i in range(len(pairs) - len(want) + 1)
                   if pairs[i:i + len(want)] == want), None)
        if at is None:
            why.append("pin order " + ", ".join(f"{p}={lv}" for p, lv in pairs) +
                       "; wanted " + ", ".join(f"{p}={lv}" for p, lv in want))
            return why, ""
        parts = []
        for k, (p, lv, least) in enumerate(steps):
            e = ev[at + k]
            gap = (e[2] - ev[at + k - 1][2]) * 1000 if k else 0.0
            parts.append(f"{p}={lv} +{gap:.1f}ms" if k else f"{p}={lv}")
            if least is not None and k and not (least - TICK_MS <= gap <= least + SLACK_MS):
                why.append(f"{p}={lv} came {gap:.1f} ms after the step before, not {least} ms")
        detail = ", ".join(parts)
        for n, state in sorted(c.get("states", {}).items()):
            got = ev[at + n - 1][3]
            detail += f"; after step {n}: {got}"
            if got != state:
                why.append(f"after step {n} the chip was in '{got}', not in its {state}")
        return why, detail

    def report(self, seconds):
        failed = 0
        seen = {c["name"] for c in self.results}
        for c in CASES:
            if c["name"] not in seen:
                print(f"FAIL {c['name']}: did not run")
                failed += 1
        for c in self.results:
            c["rc_expected"] = next(x for x in CASES if x["name"] == c["name"])["rc"]
            why, detail = self.check(c)
            failed += bool(why)
            print(f"{'FAIL' if why else 'PASS'} {c['name']}: exit {c['rc']}; {detail}"
                  + ("" if not why else "\n    " + "\n    ".join(why)))
            if c["lines"]:
                print("    PL061 outputs as traced: " + " ".join(c["lines"]))
            for line in c["out"]:
                print("    | " + line)
        print(f"{len(CASES) - failed} of {len(CASES)} cases passed in {seconds:.1f} s")
        return 1 if failed else 0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--write-cases")
    p.add_argument("--kernel")
    p.add_argument("--initrd")
    p.add_argument("--sim")
    p.add_argument("--work")
    a = p.parse_args()
    if a.write_cases:
        write_cases(a.write_cases)
        return 0
    return Harness(a).run()


if __name__ == "__main__":
    sys.exit(main())
