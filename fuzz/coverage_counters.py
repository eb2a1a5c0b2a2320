#!/usr/bin/env python3
"""What a fuzzer's coverage counters stand for, and how many of them a corpus reaches.

    fuzz/coverage_counters.py FUZZER FULL_COVERAGE_LOG [FUNCTIONS]

FULL_COVERAGE_LOG is what `FUZZER -runs=0 -print_full_coverage=1 CORPUS` prints. The sanitizer
build puts a counter on every block, UndefinedBehaviorSanitizer's report blocks too: those
run only when the fuzzer has found a fault, so no corpus reaches them. This prints, per source
file, the counters, those on report blocks, the others and how many of the others the corpus
covered; with FUNCTIONS, the functions with the most uncovered other counters.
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


def section(binary, name):
    """The address, file offset and size of a section."""
    listing = subprocess.run(["readelf", "-S", "-W", binary], capture_output=True, text=True, check=True).stdout
    for line in listing.splitlines():
        if f" {name} " in line:
            fields = line.split("]", 1)[1].split()
            return int(fields[2], 16), int(fields[3], 16), int(fields[4], 16)
    sys.exit(f"{binary} has no {name} section: not a libFuzzer program with inline 8-bit counters")


def instructions(binary):
    listing = subprocess.run(["objdump", "-d", "--no-show-raw-insn", binary], capture_output=True, text=True,
                             check=True).stdout
    for line in listing.splitlines():
        match = re.match(r"\s*([0-9a-f]+):\t(.*)", line)
        if match:
            yield int(match.group(1), 16), match.group(2)


def report_counters(binary, counters_address, counter_count):
    """The counters whose block, followed through plain jumps, calls a fault report."""
    addresses, text = [], {}
    for address, instruction in instructions(binary):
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


def covered_per_function(log):
    """The covered counters of each function in the program's order (libFuzzer lists each
    function as a line of uncovered and a line of covered blocks)."""
    lines = pathlib.Path(log).read_text(errors="replace").splitlines()
    index = lines.index("FULL COVERAGE:") + 1
    covered = []
    while index + 1 < len(lines) and lines[index].startswith("U") and lines[index + 1].startswith("C"):
        covered.append(len(lines[index + 1].split()) - 1)
        index += 2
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
    reports = report_counters(binary, counters_address, counter_count)
    starts = [index for index, (_, flags) in enumerate(entries) if flags & 1]  # function entries
    ends = starts[1:] + [counter_count]
    covered = covered_per_function(log)
    if len(covered) != len(starts):
        sys.exit(f"{log} lists {len(covered)} functions, {binary} has {len(starts)}: not this program's log")
    located = subprocess.run(["addr2line", "-f", "-C", "-e", binary],
                             input="\n".join(hex(entries[start][0]) for start in starts),
                             capture_output=True, text=True, check=True).stdout.splitlines()

    total, report, reached = collections.Counter(), collections.Counter(), collections.Counter()
    functions = []
    for number, (start, end) in enumerate(zip(starts, ends)):
        name, file = located[2 * number], short_file_name(located[2 * number + 1].split(":")[0])
        reporting = sum(1 for counter in range(start, end) if counter in reports)
        total[file] += end - start
        report[file] += reporting
        reached[file] += covered[number]
        functions.append((end - start - reporting - covered[number], file, name))

    counters, reporting, reached_all = counter_count, sum(report.values()), sum(reached.values())
    others = counters - reporting
    print(f"{pathlib.Path(binary).name}: {counters} counters, {reporting} on fault reports, {others} others; "
          f"covered {reached_all} = {100 * reached_all / counters:.1f} % of all, "
          f"{100 * reached_all / others:.1f} % of the others")
    print(f"{'file':44} {'counters':>8} {'reports':>8} {'others':>7} {'covered':>8} {'%':>5}")
    for file in sorted(total, key=lambda file: -(total[file] - report[file] - reached[file])):
        file_others = total[file] - report[file]
        share = f"{100 * reached[file] / file_others:.0f}" if file_others else "-"
        print(f"{file[-44:]:44} {total[file]:8} {report[file]:8} {file_others:7} {reached[file]:8} {share:>5}")
    if len(sys.argv) == 4:
        print("\nuncovered other counters, file, function:")
        for missing, file, name in sorted(functions, reverse=True)[:int(sys.argv[3])]:
            print(f"{missing:4} {file} {name[:100]}")


if __name__ == "__main__":
    main()
