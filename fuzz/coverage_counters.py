#!/usr/bin/env python3
"""What a fuzzer's coverage counters stand for, and how many of them a corpus reaches.

    fuzz/coverage_counters.py FUZZER FULL_COVERAGE_LOG [FUNCTIONS]

FULL_COVERAGE_LOG is what `FUZZER -runs=0 -print_full_coverage=1 CORPUS` prints;
scripts/measure-fuzz-coverage makes it in its measuring build and reads it with this. The
sanitizer build puts a counter on every block, UndefinedBehaviorSanitizer's report blocks too:
those run only when the fuzzer has found a fault, so no corpus reaches them. This prints, per source
file, the counters, those on report blocks, the others and how many of the others the corpus
covered; with FUNCTIONS, the functions with the most uncovered other counters (apart from the
unwinding ones below).

It also tells the counters of the blocks that only unwinding reaches: the landing pads that
the exception tables name and the blocks that only they lead to. They run only when an
allocation fails, which the structured fuzzers make happen in a share of their runs, and
which then ends the command; the last column's share leaves them out, as a plain corpus
never reaches them.
"""
import collections
import pathlib
import re
import struct
import subprocess
import sys

REPOSITORY = str(pathlib.Path(__file__).resolve().parent.parent) + "/"
COUNTER_INCREMENT = re.compile(r"addb\s+\$0x1,0x[0-9a-f]+\(%rip\)\s+#\s*([0-9a-f]+)")
JUMP = re.compile(r"jmp\s+([0-9a-f]+)")
# Calls that report a fault and do not come back.
REPORT_CALLS = ("__ubsan_handle", "__asan_report")
MOST_JUMPS_FOLLOWED = 4
# The symbolizer's complaint about a long function, which the sanitizer prints in the midst of
# libFuzzer's lines.
SYMBOLIZER_WARNING = re.compile(r"==[0-9]+==WARNING: Symbolizer buffer too small")


def section(binary, name):
    """The address, file offset and size of a section."""
    listing = subprocess.run(["readelf", "-S", "-W", binary], capture_output=True, text=True, check=True).stdout
    for line in listing.splitlines():
        if f" {name} " in line:
            fields = line.split("]", 1)[1].split()
            return int(fields[2], 16), int(fields[3], 16), int(fields[4], 16)
    sys.exit(f"{binary} has no {name} section: not a libFuzzer program with inline 8-bit counters")


def disassembly(binary):
    """The instructions, as (address, text), and the addresses where functions start."""
    listing = subprocess.run(["objdump", "-d", "--no-show-raw-insn", binary], capture_output=True, text=True,
                             check=True).stdout
    listed, function_starts = [], set()
    for line in listing.splitlines():
        match = re.match(r"\s*([0-9a-f]+):\t(.*)", line)
        if match:
            listed.append((int(match.group(1), 16), match.group(2)))
        start = re.match(r"([0-9a-f]+) <.*>:$", line)
        if start:
            function_starts.add(int(start.group(1), 16))
    return listed, function_starts


def read_uleb128(data, offset):
    value = shift = 0
    while True:
        byte = data[offset]
        offset += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, offset


def read_encoded(data, offset, encoding):
    """A pointer of the exception tables in one of the encodings the compilers use."""
    form = encoding & 0x0F
    if form == 0x01:
        return read_uleb128(data, offset)
    if form in (0x03, 0x0B):
        return struct.unpack_from("<I" if form == 0x03 else "<i", data, offset)[0], offset + 4
    if form in (0x04, 0x0C):
        return struct.unpack_from("<Q" if form == 0x04 else "<q", data, offset)[0], offset + 8
    sys.exit(f"an exception table encoding {encoding:#x} this script does not read")


def landing_pads(binary):
    """The addresses of the landing pads in the call-site tables of every function's LSDA."""
    data = pathlib.Path(binary).read_bytes()
    table_address, table_offset, table_size = section(binary, ".gcc_except_table")
    frames = subprocess.run(["llvm-dwarfdump", "--eh-frame", binary], capture_output=True, text=True,
                            check=True).stdout
    pads = set()
    for match in re.finditer(r"FDE cie=\S+ pc=([0-9a-f]+)\.\.\.[0-9a-f]+\n(?:.*\n){0,3}?\s*LSDA Address: ([0-9a-f]+)",
                             frames):
        pads_start, lsda = int(match.group(1), 16), int(match.group(2), 16)
        if not table_address <= lsda < table_address + table_size:
            continue
        offset = table_offset + lsda - table_address
        start_encoding, offset = data[offset], offset + 1
        if start_encoding != 0xFF:
            pads_start, offset = read_encoded(data, offset, start_encoding)
        type_encoding, offset = data[offset], offset + 1
        if type_encoding != 0xFF:
            offset = read_uleb128(data, offset)[1]
        site_encoding, offset = data[offset], offset + 1
        length, offset = read_uleb128(data, offset)
        end = offset + length
        while offset < end:
            offset = read_encoded(data, offset, site_encoding)[1]  # the call site's start
            offset = read_encoded(data, offset, site_encoding)[1]  # its length
            pad, offset = read_encoded(data, offset, site_encoding)
            offset = read_uleb128(data, offset)[1]  # its action
            if pad:
                pads.add(pads_start + pad)
    return pads


# Calls after which a function does not go on.
NO_RETURN_CALLS = ("_Unwind_Resume", "__cxa_throw", "__cxa_rethrow", "__throw_", "abort", "terminate",
                   "__stack_chk_fail") + REPORT_CALLS


def unwinding_counters(binary, counters_address, counter_count, listed, function_starts):
    """The counters of the blocks that only landing pads lead to, by the jumps and fall-throughs
    from them and from the functions' starts."""
    index_of = {address: index for index, (address, _) in enumerate(listed)}

    def following(index):
        instruction = listed[index][1]
        jump = re.match(r"(j\w*)\s+([0-9a-f]+)", instruction)
        targets = [index_of[int(jump.group(2), 16)]] if jump and int(jump.group(2), 16) in index_of else []
        ends = (instruction.startswith(("jmp", "ret", "ud1", "ud2", "int3", "hlt")) or
                instruction.startswith("call") and any(call in instruction for call in NO_RETURN_CALLS))
        falls_through = not ends and index + 1 < len(listed) and listed[index + 1][0] not in function_starts
        return targets + [index + 1] if falls_through else targets

    def reached(starts):
        seen, waiting = set(), list(starts)
        while waiting:
            index = waiting.pop()
            if index not in seen:
                seen.add(index)
                waiting.extend(following(index))
        return seen

    from_starts = reached(index_of[address] for address in function_starts if address in index_of)
    from_pads = reached(index_of[address] for address in landing_pads(binary) if address in index_of)
    unwinding = set()
    for index, (_, instruction) in enumerate(listed):
        increment = COUNTER_INCREMENT.match(instruction)
        if increment and index in from_pads and index not in from_starts:
            counter = int(increment.group(1), 16) - counters_address
            if 0 <= counter < counter_count:
                unwinding.add(counter)
    return unwinding


def report_counters(listed, counters_address, counter_count):
    """The counters whose block, followed through plain jumps, calls a fault report."""
    addresses, text = [], {}
    for address, instruction in listed:
        addresses.append(address)
        text[address] = instruction
    index_of = {address: index for index, address in enumerate(addresses)}

    def reports_a_fault(index):
        jumps = 0
        while index < len(addresses):
            instruction = text[addresses[index]]
            if instruction.startswith("call"):
                return any(call in instruction for call in REPORT_CALLS)
            jump = JUMP.match(instruction)
            if jump and jumps < MOST_JUMPS_FOLLOWED and int(jump.group(1), 16) in index_of:
                index, jumps = index_of[int(jump.group(1), 16)], jumps + 1
                continue
            if instruction.startswith(("j", "ret")):
                return False
            index += 1
        return False

    reports = set()
    for index, address in enumerate(addresses):
        increment = COUNTER_INCREMENT.match(text[address])
        if increment:
            counter = int(increment.group(1), 16) - counters_address
            if 0 <= counter < counter_count and reports_a_fault(index + 1):
                reports.add(counter)
    return reports


def listed_functions(log):
    """The counters and the covered counters of each function that the log lists, in the
    program's order (libFuzzer lists each function as a line of uncovered and a line of covered
    blocks, and leaves out a function whose name the symbolizer could not give)."""
    text = SYMBOLIZER_WARNING.sub("", pathlib.Path(log).read_text(errors="replace"))
    # A line number that the symbolizer could not give breaks its list onto a line of its own.
    text = text.replace("\n ", " ")
    lines = [line for line in text.splitlines() if line]
    index = lines.index("FULL COVERAGE:") + 1
    listed = []
    while index + 1 < len(lines) and lines[index].startswith("U") and lines[index + 1].startswith("C"):
        uncovered, covered = len(lines[index].split()) - 1, len(lines[index + 1].split()) - 1
        listed.append((uncovered + covered, covered))
        index += 2
    return listed


def covered_per_function(log, sizes):
    """The covered counters of each function of the given sizes (counters), None for those the
    log leaves out."""
    listed = listed_functions(log)
    covered, next_listed = [], 0
    for size in sizes:
        if next_listed < len(listed) and listed[next_listed][0] == size:
            covered.append(listed[next_listed][1])
            next_listed += 1
        else:
            covered.append(None)
    if next_listed != len(listed):
        sys.exit(f"{log} lists functions that the program does not have: not this program's log")
    return covered


def short_file_name(file):
    file = file.replace(REPOSITORY, "")
    return re.sub(r"^/usr/.*/include/c\+\+/[0-9]+/", "libstdc++/", file)


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    binary, log = sys.argv[1], sys.argv[2]
    counters_address, _, counter_count = section(binary, "__sancov_cntrs")
    _, table_offset, table_size = section(binary, "__sancov_pcs")
    table = pathlib.Path(binary).read_bytes()[table_offset:table_offset + table_size]
    entries = [struct.unpack_from("<QQ", table, 16 * index) for index in range(counter_count)]
    listed, function_starts = disassembly(binary)
    reports = report_counters(listed, counters_address, counter_count)
    unwinds = unwinding_counters(binary, counters_address, counter_count, listed, function_starts) - reports
    starts = [index for index, (_, flags) in enumerate(entries) if flags & 1]  # function entries
    ends = starts[1:] + [counter_count]
    covered = covered_per_function(log, [end - start for start, end in zip(starts, ends)])
    located = subprocess.run(["addr2line", "-f", "-C", "-e", binary],
                             input="\n".join(hex(entries[start][0]) for start in starts),
                             capture_output=True, text=True, check=True).stdout.splitlines()

    total, report, unwind, reached = (collections.Counter() for _ in range(4))
    functions, unlisted = [], []
    for number, (start, end) in enumerate(zip(starts, ends)):
        name, file = located[2 * number], short_file_name(located[2 * number + 1].split(":")[0])
        reporting = sum(1 for counter in range(start, end) if counter in reports)
        unwinding = sum(1 for counter in range(start, end) if counter in unwinds)
        total[file] += end - start
        report[file] += reporting
        unwind[file] += unwinding
        if covered[number] is None:
            unlisted.append(f"{end - start:4} {file} {name[:100]}")
        reached[file] += covered[number] or 0
        functions.append((end - start - reporting - unwinding - (covered[number] or 0), file, name))

    counters, reporting, unwinding = counter_count, sum(report.values()), sum(unwind.values())
    reached_all = sum(reached.values())
    others = counters - reporting
    program = others - unwinding
    print(f"{pathlib.Path(binary).name}: {counters} counters, {reporting} on fault reports, {others} others, "
          f"{unwinding} of them only unwinding reaches; covered {reached_all} = "
          f"{100 * reached_all / counters:.1f} % of all, {100 * reached_all / others:.1f} % of the others, "
          f"{100 * reached_all / program:.1f} % of the others that no unwinding alone reaches")
    print(f"{'file':44} {'counters':>8} {'reports':>8} {'others':>7} {'unwinds':>8} {'covered':>8} {'%':>5}")
    for file in sorted(total, key=lambda file: -(total[file] - report[file] - unwind[file] - reached[file])):
        file_program = total[file] - report[file] - unwind[file]
        share = f"{100 * reached[file] / file_program:.0f}" if file_program else "-"
        print(f"{file[-44:]:44} {total[file]:8} {report[file]:8} {total[file] - report[file]:7} {unwind[file]:8} "
              f"{reached[file]:8} {share:>5}")
    if unlisted:
        print("\ncounters of functions the log leaves out (taken as uncovered), file, function:")
        print("\n".join(unlisted))
    if len(sys.argv) == 4:
        print("\nuncovered other counters, file, function:")
        for missing, file, name in sorted(functions, reverse=True)[:int(sys.argv[3])]:
            print(f"{missing:4} {file} {name[:100]}")


if __name__ == "__main__":
    main()
