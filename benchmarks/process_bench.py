#!/usr/bin/env python3
"""The command-line host as a user meets it, as whole fresh processes, run
in turn with a small C program over libhangul's own API on the same input
(libhangul_process.c), and reported as ratios.

    benchmarks/process_bench.py [BUILD_DIR] [--runs N]

Every figure twice, side by side from one run: with transparent huge pages
as the system gives them, and with them off for both programs
(prctl PR_SET_THP_DISABLE in the small launcher without_huge_pages, which
then execs the program: the program and its children keep it), as on a
machine that has none. Turning them off in a forked copy of this script
instead would count that copy's own work before the exec, milliseconds,
as the program's. Figures, each the median
of N runs (default 7), the programs alternating, times in CPU time (user
and system):
  - a process that loads both tables and answers one Hanja request: wall
    time and peak resident memory;
  - a Hanja request (texts of 1 to 10 syllables, num 0) through the host,
    JSON in and JSON out, against libhangul's hanja_table_match_prefix on
    both tables: the time of a process with many requests less that of a
    process with one, per request;
  - a keystroke request, per key, on texts of 1,000 keys, against bare
    composition with hangul_ic_process, measured the same way;
  - per key on texts of 100,000 keys against texts of 1,000 keys.
The minor page faults of the one-request process are shown too: in a
virtual machine each costs microseconds.
"""
import os
import random
import statistics
import subprocess
import sys
import tempfile

TABLES = '/usr/share/libhangul/hanja'
# The launcher that turns huge pages off, in the build.
WITHOUT_HUGE_PAGES = None
HANJA_REQUESTS = 20000
KEY_TEXTS = 1000  # of 1,000 keys each
LONG_TEXTS = 10  # of 100,000 keys each


def run(command, stdin_path, huge_pages):
    """CPU seconds (user and system), peak resident KiB and minor page
    faults of one process.
    CPU time, not wall time: on a shared machine it depends far less on
    what else runs. The peak comes from /usr/bin/time, which starts the
    command from a small process: a child forked from this one would count
    this one's pages as its own. Its own CPU time, and the launcher's that
    turns huge pages off, are counted alike for both programs."""
    launcher = [] if huge_pages else [WITHOUT_HUGE_PAGES]
    with open(stdin_path, 'rb') as stdin, \
            tempfile.NamedTemporaryFile('r') as report:
        child = subprocess.Popen(
            ['/usr/bin/time', '-f', '%M', '-o', report.name] + launcher +
            command, stdin=stdin, stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        peak_kib = int(report.read().split()[-1])
    if status != 0:
        sys.exit(f'{command[0]} failed with status {status}')
    return usage.ru_utime + usage.ru_stime, peak_kib, usage.ru_minflt


def medians(pairs, runs, huge_pages):
    """Runs each (command, stdin) in turn, `runs` times, with huge pages on
    and off in turn; for each setting, the median CPU time, peak resident
    memory and minor faults of each pair."""
    samples = {h: [[] for _ in pairs] for h in huge_pages}
    for _ in range(runs):
        for k, (command, stdin) in enumerate(pairs):
            for h in huge_pages:
                samples[h][k].append(run(command, stdin, h))
    return {h: [tuple(statistics.median(s[i] for s in sample)
                      for i in range(3)) for sample in samples[h]]
            for h in huge_pages}


def write(directory, name, lines):
    path = os.path.join(directory, name)
    with open(path, 'w', encoding='utf-8') as out:
        out.writelines(line + '\n' for line in lines)
    return path


def request(text):
    return '{"app":"ime","text":"%s","num":0}' % text


def hangul_texts(rng, count):
    """Texts of 1 to 10 syllables made of the table's own readings."""
    readings = []
    with open(os.path.join(TABLES, 'hanja.txt'), encoding='utf-8') as table:
        for line in table:
            if line.startswith('#') or ':' not in line:
                continue
            reading = line.split(':', 1)[0]
            if reading and all('\uac00' <= c <= '\ud7a3' for c in reading):
                readings.append(reading)
    texts = []
    for _ in range(count):
        length = rng.randint(1, 10)
        text = ''
        while len(text) < length:
            text += rng.choice(readings)
        texts.append(text[:length])
    return texts


def key_text(rng, keys):
    """Keys as a person types Korean on layout "2": syllables of an
    initial, a vowel and sometimes a final, and a space now and then."""
    initials = 'rRseEfaqQtTdwWczxvg'
    vowels = ['k', 'o', 'i', 'j', 'p', 'u', 'P', 'h', 'hk', 'y', 'n', 'nj',
              'b', 'm', 'ml', 'l']
    finals = 'rsefaqtdwczxvg'
    text = ''
    while len(text) < keys:
        text += rng.choice(initials) + rng.choice(vowels)
        if rng.random() < 0.4:
            text += rng.choice(finals)
        if rng.random() < 0.25:
            text += ' '
    return text[:keys]


def main():
    args = sys.argv[1:]
    runs = 7
    if '--runs' in args:
        k = args.index('--runs')
        runs = int(args[k + 1])
        del args[k:k + 2]
    build = args[0] if args else 'build'
    global WITHOUT_HUGE_PAGES
    WITHOUT_HUGE_PAGES = os.path.join(build, 'benchmarks',
                                      'without_huge_pages')
    engine = [os.path.join(build, 'hangul-engine'), '--page',
              os.path.join(build, 'page')]
    hanja = [os.path.join(build, 'benchmarks', 'libhangul_process'), 'hanja',
             os.path.join(TABLES, 'hanja.txt'),
             os.path.join(TABLES, 'mssymbol.txt')]
    compose = [os.path.join(build, 'benchmarks', 'libhangul_process'),
               'compose']
    rng = random.Random(20261212)
    with tempfile.TemporaryDirectory() as tmp:
        texts = hangul_texts(rng, HANJA_REQUESTS)
        keys = [key_text(rng, 1000) for _ in range(KEY_TEXTS)]
        long_keys = [key_text(rng, 100000) for _ in range(LONG_TEXTS)]
        files = {
            'one request': write(tmp, 'one', [request(texts[0])]),
            'one text': write(tmp, 'one-text', texts[:1]),
            'requests': write(tmp, 'requests', map(request, texts)),
            'texts': write(tmp, 'texts', texts),
            'no keys': write(tmp, 'no-keys', []),
            'key requests': write(tmp, 'key-requests', map(request, keys)),
            'keys': write(tmp, 'keys', keys),
            'long key requests': write(tmp, 'long-key-requests',
                                       map(request, long_keys)),
        }
        results = medians([
            (engine, files['one request']),
            (hanja, files['one text']),
            (engine, files['requests']),
            (hanja, files['texts']),
            (engine, files['no keys']),
            (compose, files['no keys']),
            (engine, files['key requests']),
            (compose, files['keys']),
            (engine, files['long key requests']),
        ], runs, (True, False))

    rows = []
    for huge_pages in (True, False):
        (one, lib_one, many, lib_many, none, lib_none, key_requests,
         lib_keys, long_requests) = results[huge_pages]
        cells = []
        cells.append((f'{one[0]*1e3:.1f}', f'{lib_one[0]*1e3:.1f}',
                      f'{one[0]/lib_one[0]:.2f}x'))
        cells.append((f'{one[1]/1024:.1f}', f'{lib_one[1]/1024:.1f}',
                      f'{one[1]/lib_one[1]:.2f}x'))
        cells.append((f'{one[2]:.0f}', f'{lib_one[2]:.0f}',
                      f'{one[2]/lib_one[2]:.2f}x'))
        ours = (many[0] - one[0]) / (HANJA_REQUESTS - 1) * 1e6
        theirs = (lib_many[0] - lib_one[0]) / (HANJA_REQUESTS - 1) * 1e6
        cells.append((f'{ours:.2f}', f'{theirs:.2f}',
                      f'{theirs/ours:.2f}x fast' if ours > 0 else '-'))
        total_keys = KEY_TEXTS * 1000
        ours = (key_requests[0] - none[0]) / total_keys * 1e9
        theirs = (lib_keys[0] - lib_none[0]) / total_keys * 1e9
        cells.append((f'{ours:.0f}', f'{theirs:.0f}',
                      f'{ours/theirs:.2f}x' if theirs > 0 else '-'))
        long_ours = (long_requests[0] - none[0]) / (LONG_TEXTS * 100000) * 1e9
        cells.append((f'{long_ours:.0f}', '-',
                      f'{long_ours/ours:.2f}x' if ours > 0 else '-'))
        rows.append(cells)

    measures = [
        ('process: both tables, one Hanja request', 'ms', '<= 0.5x'),
        ('peak RSS of that process', 'MiB', '<= 12 MiB'),
        ('minor page faults of that process', '', ''),
        ('Hanja request, 1-10 syllables, num 0, each', 'us', '>= 2x faster'),
        ('keystroke request, per key (1,000-key texts)', 'ns', '<= 3x'),
        ('per key, 100,000-key vs 1,000-key texts', 'ns', '<= 1.5x'),
    ]
    print(f'{"":<46} {"huge pages on":^34} | {"huge pages off":^34}')
    header = f'{"engine":>9} {"libhangul":>9} {"ratio":>12}'
    print(f'{"measure":<46} {"":<3} {header} | {header}  goal')
    for k, (measure, unit, goal) in enumerate(measures):
        on, off = rows[0][k], rows[1][k]
        print(f'{measure:<46} {unit:<3} '
              f'{on[0]:>9} {on[1]:>9} {on[2]:>12} | '
              f'{off[0]:>9} {off[1]:>9} {off[2]:>12}  {goal}')


if __name__ == '__main__':
    main()
