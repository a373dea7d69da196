"""What /proc says about processes: the tree under a process, names, states and per-process figures. Used by the
end-to-end harness, its tests and the desktop benchmarks."""

import os


def _stat(pid):
    """(name, state, parent pid) from /proc/PID/stat, or None once the process is gone."""
    try:
        with open("/proc/%s/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return None
    # The name sits in parentheses and may itself hold spaces and parentheses.
    fields = stat[stat.rindex(")") + 2:].split()
    return stat[stat.index("(") + 1:stat.rindex(")")], fields[0], int(fields[1])


def _all():
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = _stat(entry)
            if stat is not None:
                yield int(entry), stat


def descendants(root):
    """Every process below root (children, their children, ...), root itself not included."""
    children = {}
    for pid, (_, _, ppid) in _all():
        children.setdefault(ppid, []).append(pid)
    found, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def children_named(parent, name):
    """The children of parent whose process name is name."""
    return [pid for pid, (comm, _, ppid) in _all() if ppid == parent and comm == name]


def name(pid):
    """The process name (at most 15 characters), or "" once it is gone."""
    stat = _stat(pid)
    return "" if stat is None else stat[0]


def zombie(pid):
    """Whether the process has ended (a zombie, or gone altogether)."""
    stat = _stat(pid)
    return stat is None or stat[1] == "Z"


def thread_and_fd_counts(pid):
    return len(os.listdir("/proc/%d/task" % pid)), len(os.listdir("/proc/%d/fd" % pid))


def socket_count(pid):
    sockets = 0
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            sockets += os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith("socket:")
        except OSError:
            pass  # closed meanwhile
    return sockets


def process_figures(pid):
    """Threads, open descriptors (and how many are sockets) and resident memory (kB) of one process."""
    threads, fds = thread_and_fd_counts(pid)
    rss = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    return {"threads": threads, "fds": fds, "sockets": socket_count(pid), "rss_kb": rss}
