"""What signing learns once and not again for every file it signs (a
certificate's facts are certificate_facts.py's): a key checked once for its
signing options; and whether a signature's chain needs the machine's CA
store to verify, learned at the first file of a signer, so that the later
files are verified against the certificates given alone when they sufficed.
Each file still costs its own signing and one verification."""
import threading
import weakref

from .chain import trust_file


checked_keys = weakref.WeakKeyDictionary()  # {signing options: what check_key() gave}
checked_lock = threading.Lock()


def checked_once(options, check):
    """What `check(options)` gives, run once for the same options object:
    a release hands one to each of its steps."""
    with checked_lock:
        if options not in checked_keys:
            checked_keys[options] = check(options)
        return checked_keys[options]


needs_store = {}  # {the certificates given, as PEM text: whether verifying needed the machine's CA store}


def verify(run, path, certificates, work):
    """osslsigncode verify's result for the signed file `path` (`run` runs
    osslsigncode with its arguments), its chain trusted to the certificates
    given (PEM text) and, where they alone did not suffice for this signer
    before, the machine's CA store too. A verification against the
    certificates alone that fails is done again with the store, and the
    store is then used for every later file."""
    if not needs_store.get(certificates, False):
        narrow = trust_file(certificates, work, store=None)
        result = run("verify", "-in", path, "-CAfile", narrow, "-TSA-CAfile", narrow)
        if result.returncode == 0:
            needs_store.setdefault(certificates, False)
            return result
    trusted = trust_file(certificates, work)
    result = run("verify", "-in", path, "-CAfile", trusted, "-TSA-CAfile", trusted)
    if result.returncode == 0:
        needs_store[certificates] = True
    return result
