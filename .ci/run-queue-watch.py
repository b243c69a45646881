#!/usr/bin/env python3
"""Keeps the test run's threads moving on a kernel that strands one.

    run-queue-watch.py ROOT_PID

Under a pinned CPU load, this machine's kernel has been seen to leave a
thread runnable on a CPU's run queue for minutes without running it (a
browser's main thread, whose page then stops mid-test). Moving the thread to
another allowed CPU runs it at once. Every second, each thread of ROOT_PID's
descendants that stayed runnable with no CPU time for STRANDED_S is moved to
another CPU of its mask and back, and the move is reported on standard error.
Ends with ROOT_PID.
"""

import os
import sys
import time

STRANDED_S = 5.0


def stat_fields(path):
    """The fields after the command name, which may hold spaces and parentheses."""
    with open(path) as f:
        text = f.read()
    return text[text.rindex(")") + 2:].split()


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                children.setdefault(int(stat_fields(f"/proc/{entry}/stat")[1]), []).append(int(entry))
            except (OSError, ValueError):
                pass
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def threads_of(pid):
    """(tid, runnable, nanoseconds on a CPU, current CPU) of each thread."""
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return
    for tid in tids:
        base = f"/proc/{pid}/task/{tid}"
        try:
            fields = stat_fields(f"{base}/stat")
            with open(f"{base}/schedstat") as f:
                ran = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            continue
        yield int(tid), fields[0] == "R", ran, int(fields[36])


def comm(pid, tid):
    try:
        with open(f"/proc/{pid}/task/{tid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def unstrand(pid, tid, cpu, waited):
    try:
        mask = os.sched_getaffinity(tid)
        others = sorted(mask - {cpu})
        if not others:
            return
        os.sched_setaffinity(tid, {others[0]})
        os.sched_setaffinity(tid, mask)
    except OSError:
        return
    print(f"run-queue watch: {comm(pid, tid)} (pid {pid}, thread {tid}) was runnable on CPU {cpu} "
          f"for {waited:.1f} s without running; moved it to CPU {others[0]}", file=sys.stderr, flush=True)


def main():
    root = int(sys.argv[1])
    seen = {}  # tid -> (nanoseconds on a CPU, when that last changed or the thread was last waiting)
    while os.path.exists(f"/proc/{root}"):
        now = time.monotonic()
        current = {}
        for pid in descendants(root):
            for tid, runnable, ran, cpu in threads_of(pid):
                before = seen.get(tid)
                since = before[1] if before and before[0] == ran and runnable else now
                if now - since >= STRANDED_S:
                    unstrand(pid, tid, cpu, now - since)
                    since = now
                current[tid] = (ran, since)
        seen = current
        time.sleep(1)


if __name__ == "__main__":
    main()
