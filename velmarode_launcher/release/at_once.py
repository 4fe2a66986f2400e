"""A release's steps that do not depend on one another, run at once: each in
a process of its own, forked from the release as it stands, in a process
group of its own, up to the machine's cores. Their lines are shown as one
step after another would show them, in the steps' order: the first step's
as they come, each later one's once the steps before it have ended, so
that the output is the same as when they ran one at a time. The first step
that fails stops the others (their processes and the tools they started
are ended) and its lines are shown, the one saying why last."""
import json
import os
import select
import signal
import sys

from ..errors import AlreadySaid, Refusal
from ..windows_names import printable

OUT, ERR, RESULT = "1", "2", "0"  # what a line of a step's pipe is
READ_BYTES = 65536


class Step:
    """A step: its `label` (what a line says when it ends without saying
    why), the function and its arguments; once started, its process, its
    pipe, its lines ((kind, text), in order) and how many are shown."""

    def __init__(self, label, function, arguments):
        self.label, self.function, self.arguments = label, function, arguments
        self.pid = self.pipe = self.status = self.result = None
        self.gave, self.partial, self.lines, self.shown = False, b"", [], 0

    @property
    def failed(self):
        return self.status is not None and self.status != 0


class TaggedLines:
    """A text stream whose lines go into a pipe, each led by its kind."""

    def __init__(self, pipe, kind):
        self.pipe, self.kind, self.partial = pipe, kind, ""

    def write(self, text):
        *lines, self.partial = (self.partial + text).split("\n")
        for line in lines:
            send(self.pipe, self.kind, line)
        return len(text)

    def flush(self):
        pass

    def close(self):
        if self.partial:
            send(self.pipe, self.kind, self.partial)
        self.partial = ""


def send(pipe, kind, text):
    data = (kind + text + "\n").encode("utf-8", "surrogateescape")
    while data:
        data = data[os.write(pipe, data):]


def cores():
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1


class Running:
    """Steps started by start_at_once(): all of them, those waiting for a
    free job, those running, and the bound of jobs."""

    def __init__(self, steps, jobs):
        self.steps, self.waiting, self.running, self.jobs = steps, list(steps), [], jobs


def run_at_once(steps, jobs=None):
    """Runs the steps ([(label, function, arguments)]) at once, at most
    `jobs` (None: the machine's cores); gives what each function gave, in
    order. Raises AlreadySaid when one failed, its lines shown and the
    others ended."""
    return finish_at_once(start_at_once(steps, jobs))


def start_at_once(steps, jobs=None):
    """Starts the steps as run_at_once() runs them, and returns at once:
    their lines wait in their pipes, shown by finish_at_once(), which must
    follow (or stop_at_once(), which ends them)."""
    steps = [Step(*each) for each in steps]
    running = Running(steps, max(1, min(len(steps), jobs or cores())))
    try:
        start_waiting(running)
    except BaseException:
        stop_at_once(running)
        raise
    return running


def start_waiting(running):
    while running.waiting and len(running.running) < running.jobs:
        running.running.append(start(running.waiting.pop(0)))


def finish_at_once(running):
    """Waits for the started steps, showing their lines; gives what each
    function gave, in order. Raises AlreadySaid when one failed, its lines
    shown and the others ended."""
    steps = running.steps
    try:
        while running.waiting or running.running:
            start_waiting(running)
            ended = read_some(running.running)
            for each in ended:
                running.running.remove(each)
            failed = next((each for each in steps if each.failed), None)
            if failed is not None:
                stop_at_once(running)
                show_failure(steps, failed)
                raise AlreadySaid()
            show_in_order(steps)
    finally:
        stop_at_once(running)
    return [each.result for each in steps]


def stop_at_once(running):
    """Ends the started steps that still run, and the tools they started;
    those waiting never start."""
    running.waiting = []
    stop(running.running)
    running.running = []


def start(step):
    """Forks the step's process; gives the step."""
    sys.stdout.flush()
    sys.stderr.flush()
    reader, writer = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(reader)
        run_child(step, writer)  # never returns
    os.close(writer)
    try:
        os.setpgid(pid, pid)  # here too, so that it is its group before it can be stopped
    except OSError:
        pass  # it made its group already
    step.pid, step.pipe = pid, reader
    return step


def run_child(step, pipe):
    """The step in its process: its lines into the pipe, what it gave last;
    ends the process, with 0 when the step passed."""
    status = 1
    try:
        os.setpgid(0, 0)  # so that stopping it ends the tools it started too
        signal.signal(signal.SIGINT, signal.SIG_IGN)  # the release ends it
        signal.signal(signal.SIGTERM, signal.SIG_DFL)
        sys.stdout, sys.stderr = TaggedLines(pipe, OUT), TaggedLines(pipe, ERR)
        try:
            result = step.function(*step.arguments)
            sys.stdout.close()
            send(pipe, RESULT, json.dumps(result))
            status = 0
        except AlreadySaid:
            pass
        except Refusal as refusal:
            sys.stdout.close()
            print("%s: %s" % (refusal.by or "ship", printable(str(refusal))), file=sys.stderr)
        except BaseException as error:  # said in one line, as the release would
            sys.stdout.close()
            print("ship: the %s step failed: %s" % (step.label, printable(str(error) or type(error).__name__)),
                  file=sys.stderr)
        sys.stdout.close()
        sys.stderr.close()
    finally:
        os._exit(status)


def read_some(running):
    """Reads what the running steps wrote, waiting for one to write; gives
    those whose pipe ended, their status then known."""
    ready, _, _ = select.select([each.pipe for each in running], [], [])
    ended = []
    for each in running:
        if each.pipe not in ready:
            continue
        data = os.read(each.pipe, READ_BYTES)
        if data:
            *lines, each.partial = (each.partial + data).split(b"\n")
            for line in lines:
                take_line(each, line.decode("utf-8", "surrogateescape"))
            continue
        os.close(each.pipe)
        each.pipe = None
        each.status = os.waitpid(each.pid, 0)[1]
        each.pid = None
        if each.status == 0 and not each.gave:
            each.status = 1
        ended.append(each)
    return ended


def take_line(step, line):
    kind, text = line[:1], line[1:]
    if kind == RESULT:
        step.result, step.gave = json.loads(text), True
    else:
        step.lines.append((kind, text))


def show(step):
    """Prints the step's lines not shown yet, each to its stream."""
    for kind, text in step.lines[step.shown:]:
        if kind == ERR:
            sys.stdout.flush()
            print(text, file=sys.stderr, flush=True)
        else:
            print(text, flush=True)
    step.shown = len(step.lines)


def show_in_order(steps):
    """Shows the first unfinished step's lines, and those of each step
    before it."""
    for each in steps:
        show(each)
        if each.status is None:
            return


def show_failure(steps, failed):
    """Shows the lines of the steps before the failed one that passed, then
    the failed one's, its last line saying why; one that said nothing is
    said to have ended."""
    for each in steps:
        if each is failed:
            break
        if each.status == 0:
            show(each)
    show(failed)
    if not any(kind == ERR for kind, _ in failed.lines):
        print("ship: the %s step ended %s" % (failed.label, "with status %d" % os.WEXITSTATUS(failed.status) if (
            os.WIFEXITED(failed.status)) else "by signal %d" % os.WTERMSIG(failed.status)), file=sys.stderr,
            flush=True)


def stop(running):
    """Ends the running steps' processes, and the tools they started."""
    for each in running:
        if each.pid is not None:
            try:
                os.killpg(each.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
    for each in running:
        if each.pid is not None:
            try:
                os.waitpid(each.pid, 0)
            except ChildProcessError:
                pass
            each.pid = None
        if each.pipe is not None:
            try:
                os.close(each.pipe)
            except OSError:
                pass
            each.pipe = None
