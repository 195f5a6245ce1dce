# Part of scripts/order-cli-start: maps the blocks that valgrind's lackey traced (--trace-superblocks)
# to the program's functions, and prints each function once, in the order the run first entered it.
#   order-cli-start.py PROGRAM TRACE
import bisect
import subprocess
import sys

program, trace = sys.argv[1], sys.argv[2]
functions = []
for line in subprocess.run(['nm', '-n', '-S', program], capture_output=True, text=True, check=True).stdout.splitlines():
    fields = line.split()
    if len(fields) == 4 and fields[2] in 'tTwWiI':
        functions.append((int(fields[0], 16), int(fields[1], 16), fields[3]))
functions.sort()
starts = [f[0] for f in functions]
header = subprocess.run(['readelf', '-h', program], capture_output=True, text=True, check=True).stdout
entry = int(header.split('Entry point address:')[1].split()[0], 16)

base = None  # the first block is the entry point: that gives where valgrind loaded the program
seen = set()
for line in open(trace):
    if not line.startswith('SB '):
        continue
    address = int(line[3:], 16)
    if base is None:
        base = address - entry
    address -= base
    i = bisect.bisect_right(starts, address) - 1
    if i < 0 or address >= functions[i][0] + max(functions[i][1], 1):
        continue
    name = functions[i][2]
    if name not in seen:
        seen.add(name)
        print(name)
