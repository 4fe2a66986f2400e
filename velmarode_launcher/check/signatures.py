"""The check's line on the Authenticode signatures of the folder's programs
and libraries (.exe, .dll, .pyd): how many carry a valid one and by whom,
and how many carry none, which Smart App Control and Windows Defender
Application Control block when Python loads them.

A signature is valid here when the digest it signs is the digest of the
file's bytes, as osslsigncode computes it; whether Windows trusts the
signer's chain is not judged, since this machine's CA store is not
Windows'. Whether a file carries a signature at all is read from its
header, so only signed files cost a run of osslsigncode."""
import concurrent.futures
import os
import re
import shutil
import subprocess

from .. import work_folders
from ..bounded_files import IMAGE_BOUND, Unreadable, read_file, read_head
from ..pe_file import NotAnImage, PeFile

PE_SUFFIXES = (".exe", ".dll", ".pyd")
HEADER_BYTES = 65536  # enough for any PE header and its data directories
NAMED = 3  # unsigned files named in the line
TOOL_MISSING = "osslsigncode is not installed (Debian package osslsigncode)"
CURRENT_DIGEST = re.compile(r"^Current message digest\s*:\s*([0-9A-Fa-f]+)", re.MULTILINE)
CALCULATED_DIGEST = re.compile(r"^Calculated message digest\s*:\s*([0-9A-Fa-f]+)", re.MULTILINE)
SIGNER_SUBJECT = re.compile(r"Signer's certificate:.*?Subject:\s*(.*?)\s*$", re.MULTILINE | re.DOTALL)
COMMON_NAME = re.compile(r"(?:^|/)CN=(.*?)(?=/[A-Za-z][A-Za-z0-9.]*=|$)")


def carries_signature(path):
    """Whether the file is a PE image, and whether it carries a certificate
    table: (is an image, signed)."""
    try:
        try:
            image = PeFile(read_head(path, HEADER_BYTES, "the image"))
        except NotAnImage:
            image = PeFile(read_file(path, IMAGE_BOUND, "the image"))  # a header larger than usual
    except (Unreadable, NotAnImage):
        return False, False
    return True, image.signed()


def pe_files(folder, not_images=None):
    """The PE images below the folder by their suffix, as (path relative to
    it with slashes, whether it carries a signature), sorted; the files of
    those suffixes that are no PE image (text, empty) are added to the list
    `not_images` when one is given."""
    found = []
    for root, folders, files in os.walk(folder):
        folders.sort()
        for name in sorted(files):
            path = os.path.join(root, name)
            if name.lower().endswith(PE_SUFFIXES) and os.path.isfile(path):
                image, signed = carries_signature(path)
                if image:
                    found.append((os.path.relpath(path, folder).replace(os.sep, "/"), signed))
                elif not_images is not None:
                    not_images.append(os.path.relpath(path, folder).replace(os.sep, "/"))
    return sorted(found)


# osslsigncode's lines that give a value ("Current PE checksum   : 0001F2A3"), as opposed to what went wrong.
VALUE_LINE = re.compile(r"^[A-Za-z][A-Za-z0-9 '()/-]*?\s*:\s*\S")
TROUBLE = ("error", "fail", "corrupt", "invalid", "unable", "cannot", "no signature")


def tool_reason(output):
    """What went wrong, from osslsigncode's output: its first line saying
    so, else its first line that gives no value, else its first line."""
    lines = [line.strip() for line in output.splitlines() if line.strip()]
    trouble = [line for line in lines if any(word in line.lower() for word in TROUBLE)]
    plain = [line for line in lines if not VALUE_LINE.match(line)]
    return (trouble or plain or lines or [None])[0]


def verify_options():
    """What osslsigncode verify is given besides the file and its CA files:
    no revocation lists fetched, where the version has that option (newer
    versions fetch them unless told not to)."""
    usage = subprocess.run(["osslsigncode", "--help"], capture_output=True, text=True)
    return ["-ignore-cdp"] if "-ignore-cdp" in usage.stdout + usage.stderr else []


def signature_state(path, options, empty_store):
    """("valid" or "mismatch", the signer's common name) for a file that
    carries a signature, or ("unreadable", what osslsigncode said)."""
    try:
        fault = PeFile(read_file(path, IMAGE_BOUND, "the image")).certificate_table_fault()
    except (Unreadable, NotAnImage) as error:
        fault = getattr(error, "reason", None) or str(error)
    if fault:
        return "unreadable", fault
    # An empty CA store spares loading the system's, which costs most of the
    # run; the digests are compared before the chain is looked at.
    for store in (["-CAfile", empty_store, "-TSA-CAfile", empty_store], []):
        result = subprocess.run(["osslsigncode", "verify", "-in", path] + options + store,
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace")
        current, calculated = CURRENT_DIGEST.findall(result.stdout), CALCULATED_DIGEST.findall(result.stdout)
        if calculated:
            break
    else:
        return "unreadable", "osslsigncode: " + (tool_reason(result.stdout + "\n" + result.stderr) or
                                                 "it ended with status %d" % result.returncode)
    subject = SIGNER_SUBJECT.search(result.stdout)
    subject = subject.group(1) if subject else "an unnamed signer"
    name = COMMON_NAME.search(subject)
    signer = name.group(1) if name else subject
    matches = len(current) == len(calculated) and all(
        one.lower() == other.lower() for one, other in zip(current, calculated))
    return ("valid" if matches else "mismatch"), signer


def read_signatures(folder, not_images=None):
    """The folder's PE images, those that carry no signature, and the state
    of each one that carries one ({relative path: (state, signer or what
    was said)}), or None for the states when osslsigncode is missing. The
    files named as images that are none go into the list `not_images`."""
    images = pe_files(folder, not_images)
    unsigned = [path for path, signed in images if not signed]
    signed = [path for path, is_signed in images if is_signed]
    if shutil.which("osslsigncode") is None:
        return [path for path, _ in images], unsigned, None
    options = verify_options()
    work = work_folders.work_folder(None, "signatures-")
    try:
        empty_store = os.path.join(work, "none.pem")
        open(empty_store, "w").close()
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            states = pool.map(lambda relative: signature_state(os.path.join(folder, relative), options, empty_store),
                              signed)
            states = dict(zip(signed, states))
    finally:
        work_folders.release(work)
    return [path for path, _ in images], unsigned, states


def by_signer(states):
    """"40 by A, 2 by B": the valid signatures counted per signer, most first."""
    counts = {}
    for state, signer in states.values():
        if state == "valid":
            counts[signer] = counts.get(signer, 0) + 1
    return ", ".join("%d by %s" % (count, signer) for signer, count in
                     sorted(counts.items(), key=lambda item: (-item[1], item[0])))


def carry(count):
    return "%d carries" % count if count == 1 else "%d carry" % count


def check_signatures(folder, findings):
    """Adds the line on the folder's PE images to the findings: a warning
    naming up to three that carry no signature, else a note; and a problem
    for each whose signature does not match its bytes."""
    not_images = []
    images, unsigned, states = read_signatures(folder, not_images)
    if not images and not not_images:
        return
    signed = len(images) - len(unsigned)
    if states is None:
        signed_part = "%s a signature, not checked: %s" % (carry(signed), TOOL_MISSING)
    else:
        for relative, (state, said) in sorted(states.items()):
            if state == "mismatch":
                findings.problem(relative, "its signature does not match its bytes: the file changed after it was "
                                 "signed, and Windows will not take it as signed; sign it again, or ship it as it "
                                 "was signed")
            elif state == "unreadable":
                findings.problem(relative, "carries a signature that cannot be read (%s); sign it again" % said)
        valid = sum(1 for state, _ in states.values() if state == "valid")
        signed_part = "%s a valid signature%s" % (carry(valid), " (%s)" % by_signer(states) if valid else "")
        if signed - valid:
            signed_part += ", %d a signature that does not match" % (signed - valid)
    if not_images:
        named = ", ".join(not_images[:NAMED]) + (" and %d more" % (len(not_images) - NAMED)
                                                 if len(not_images) > NAMED else "")
        signed_part += "; %d named as one %s no PE image (%s), which Windows cannot load nor anyone sign" % (
            len(not_images), "is" if len(not_images) == 1 else "are", named)
    if not unsigned:
        findings.note("signatures: of %d PE files, %s and none carries none" % (len(images), signed_part))
        return
    named = ", ".join(unsigned[:NAMED]) + (" and %d more" % (len(unsigned) - NAMED) if len(unsigned) > NAMED else "")
    findings.warning(unsigned[0], "of %d PE files, %s no signature (%s), which Smart App Control blocks when "
                     "Python loads them: sign the folder with --sign; %s" % (len(images), carry(len(unsigned)), named,
                                                                          signed_part))
