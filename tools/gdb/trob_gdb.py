# gdb support for applications run by trob: stops at the application's entry, loads the
# symbols of the map trob-link writes beside the application (NAME.v01.map), and shows the
# application's 32-bit code, registers and places.
#
#   gdb -x trob_gdb.py -ex trob-start --args trob APP ARGS...   (or the trob-gdb script)
#
#   trob-start        run to the application's entry (the map is loaded on the way)
#   trob-x32 [ADDR [COUNT]]   disassemble COUNT 32-bit instructions at ADDR (default $pc, 8)
#   trob-regs         the application's registers as 32-bit values
#   trob-where        where ADDR (default $pc) lies: code offset and symbol
#   trob-report       where the application stopped, or the status it ended with
#
# The host is a 64-bit program that runs the application's code in 32-bit compatibility mode;
# gdb then shows the 64-bit registers and decodes instructions as 64-bit code, which is why
# trob-x32 disassembles with objdump's i386 decoder instead.
import os
import re
import subprocess
import tempfile

import gdb

APP_MEM_ENTRY_WORD = 0xFFF8C  # the word the launch takes the entry address from
DATA_IMAGE_OFFSET = 0x100000
SYMBOL_NAME = re.compile(r"^[A-Za-z_.$][A-Za-z0-9_.$]*$")

state = {"code": None, "data": None, "entry": None, "map": [], "tmp": None}


def read_map(path):
    symbols = []
    try:
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 3 and re.match(r"^[0-9a-fA-F]{1,8}$", parts[0]):
                    symbols.append((int(parts[0], 16), parts[1], parts[2]))
    except OSError:
        pass
    return symbols


def symbol_file(symbols):
    """An ELF32 object whose .text and .data carry the map's symbols at their offsets."""
    lines = []
    for section, kinds in ((".text", "Tt"), (".data", "DdBbRr")):
        lines.append(section)
        placed = sorted((o, n) for o, k, n in symbols if k in kinds and SYMBOL_NAME.match(n))
        for i, (offset, name) in enumerate(placed):
            # Each symbol reaches to the next one, so that gdb names every address inside.
            following = [o for o, _ in placed[i + 1:] if o > offset]
            size = (following[0] if following else offset + 0x1000) - offset
            lines += [f".org 0x{offset:x}", f".globl {name}",
                      f".type {name}, @{'function' if section == '.text' else 'object'}",
                      f".size {name}, {size}", f"{name}:"]
        if placed:
            lines.append(f".org 0x{placed[-1][0] + 0x1000:x}")  # covering the last symbol too
    tmp = tempfile.mkdtemp(prefix="trob-gdb-")
    src, obj = os.path.join(tmp, "symbols.S"), os.path.join(tmp, "symbols.o")
    with open(src, "w") as f:
        f.write("\n".join(lines) + "\n")
    subprocess.run(["as", "--32", "-o", obj, src], check=True)
    state["tmp"] = tmp
    return obj


def map_beside_app():
    """The map beside the application the host was started with, looked up as it does."""
    shown = gdb.execute("show args", to_string=True)  # ... started is "ARGS".
    args = gdb.string_to_argv(shown[shown.find('"') + 1:shown.rfind('"')])
    names = [a for a in args if not a.startswith("-")]
    if not names:
        return ""
    for candidate in (names[0], names[0] + ".v01"):
        if os.path.isfile(candidate):
            return candidate + ".map" if os.path.isfile(candidate + ".map") else ""
    return ""


def value(expr):
    return int(gdb.parse_and_eval(expr)) & 0xFFFFFFFFFFFFFFFF


def running():
    inferior = gdb.selected_inferior()
    return inferior.pid != 0 and len(inferior.threads()) > 0


def need_process():
    """Commands that read registers or memory say so in one line when there is no process."""
    if not running():
        raise gdb.GdbError("trob: the application is not running")


def where(address):
    code = state["code"]
    if code is None or not code <= address < code + 0x100000:
        return f"0x{address:08x} (outside the code image)"
    offset = address - code
    best = None
    for o, kind, name in state["map"]:
        if kind in "Tt" and o <= offset and (best is None or o >= best[0]):
            best = (o, name)
    text = f"code offset 0x{offset:x}"
    if best:
        text += f" ({best[1]}" + (f"+0x{offset - best[0]:x}" if offset != best[0] else "") + ")"
    return text


def disassemble(address, count):
    size = 16 * count
    data = bytes(gdb.selected_inferior().read_memory(address, size))
    with tempfile.NamedTemporaryFile(suffix=".bin") as f:
        f.write(data)
        f.flush()
        out = subprocess.run(["objdump", "-D", "-b", "binary", "-m", "i386",
                              f"--adjust-vma=0x{address:x}", f.name],
                             capture_output=True, text=True).stdout
    shown = 0
    for line in out.splitlines():
        m = re.match(r"^\s*([0-9a-f]+):\t(.*)$", line)
        if not m:
            continue
        at = int(m.group(1), 16)
        marker = "=>" if at == value("$pc") else "  "
        gdb.write(f"{marker} 0x{at:08x} {where(at):<32} {m.group(2)}\n")
        shown += 1
        if shown == count:
            break


class Start(gdb.Command):
    """Run to the application's entry, with the symbols of its map loaded."""

    def __init__(self):
        super().__init__("trob-start", gdb.COMMAND_RUNNING)

    def invoke(self, arg, from_tty):
        gdb.execute("tbreak trob_launch", to_string=True)
        gdb.execute("run", to_string=not from_tty)
        state["code"] = value("(unsigned long)regions.code_buf")
        app_mem = value("(unsigned long)regions.app_mem")
        state["data"] = app_mem + DATA_IMAGE_OFFSET
        state["entry"] = value(f"*(unsigned int*)({app_mem} + {APP_MEM_ENTRY_WORD})")
        map_path = os.environ.get("TROB_GDB_MAP") or map_beside_app()
        state["map"] = read_map(map_path) if map_path else []
        if state["map"]:
            obj = symbol_file(state["map"])
            gdb.execute(f"add-symbol-file {obj} -s .text 0x{state['code']:x} "
                        f"-s .data 0x{state['data']:x}", to_string=True)
            gdb.write(f"trob: {len(state['map'])} symbols from {map_path}\n")
        gdb.execute(f"tbreak *0x{state['entry']:x}", to_string=True)
        gdb.execute("continue", to_string=True)
        gdb.write(f"trob: stopped at the application's entry, {where(state['entry'])}; "
                  f"code image at 0x{state['code']:08x}, data image at 0x{state['data']:08x}\n")
        disassemble(value("$pc"), 4)


class X32(gdb.Command):
    """Disassemble 32-bit code: trob-x32 [ADDRESS [COUNT]]."""

    def __init__(self):
        super().__init__("trob-x32", gdb.COMMAND_DATA)

    def invoke(self, arg, from_tty):
        need_process()
        args = gdb.string_to_argv(arg)
        address = value(args[0]) if args else value("$pc")
        disassemble(address, int(args[1]) if len(args) > 1 else 8)


class Regs(gdb.Command):
    """The application's registers as 32-bit values."""

    def __init__(self):
        super().__init__("trob-regs", gdb.COMMAND_STATUS)

    def invoke(self, arg, from_tty):
        need_process()
        names = ["eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"]
        regs = {n: value(f"$r{n[1:]}") & 0xFFFFFFFF for n in names}
        gdb.write("  ".join(f"{n.upper()} {regs[n]:08x}" for n in names[:4]) + "\n")
        gdb.write("  ".join(f"{n.upper()} {regs[n]:08x}" for n in names[4:]) + "\n")
        gdb.write(f"EIP {value('$pc') & 0xFFFFFFFF:08x}  EFLAGS {value('$eflags'):08x}  "
                  f"at {where(value('$pc'))}\n")


class Where(gdb.Command):
    """Where an address (default $pc) lies in the application: trob-where [ADDRESS]."""

    def __init__(self):
        super().__init__("trob-where", gdb.COMMAND_STATUS)

    def invoke(self, arg, from_tty):
        need_process()
        gdb.write(where(value(arg) if arg else value("$pc")) + "\n")


class Report(gdb.Command):
    """Where the application stopped (registers and code), or the status it ended with.

    With --quit, an application that ended makes gdb quit with its status."""

    def __init__(self):
        super().__init__("trob-report", gdb.COMMAND_STATUS)

    def invoke(self, arg, from_tty):
        if running():
            gdb.execute("trob-regs")
            gdb.execute("trob-x32 $pc 3")
            return
        code = gdb.convenience_variable("_exitcode")
        if code is None:
            gdb.write("trob: the application is not running\n")
            return
        gdb.write(f"trob: the application ended with status {int(code)}\n")
        if arg.strip() == "--quit":
            gdb.execute(f"quit {int(code)}")


Start()
X32()
Regs()
Where()
Report()
gdb.execute("set pagination off")
# Stepping over a breakpoint out of line would run the 32-bit instruction at a 64-bit address.
gdb.execute("set displaced-stepping off")
