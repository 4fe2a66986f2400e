"""A certificate authority made by openssl for one test run, and the
certificates and PKCS#12 files it issues: nothing of it is ever committed."""
import os
import subprocess

PASSWORD = "correct horse 7 battery"
CODE_SIGNING = ["basicConstraints=CA:FALSE", "keyUsage=critical,digitalSignature", "extendedKeyUsage=codeSigning"]


class ThrowawayPki:
    def __init__(self, folder):
        self.folder = folder
        os.makedirs(self.path("ca.db"))
        open(self.path("ca.db/index.txt"), "w").close()
        with open(self.path("ca.cnf"), "w") as file:
            file.write("[ca]\ndefault_ca = test\n[test]\ndatabase = ca.db/index.txt\nnew_certs_dir = ca.db\n"
                       "rand_serial = yes\ndefault_md = sha256\npolicy = anything\nunique_subject = no\n"
                       "copy_extensions = none\n[anything]\ncommonName = supplied\norganizationName = optional\n")
        self.openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
                     "-days", "30", "-subj", "/CN=Launcher signing test CA",
                     "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        self.ca = self.path("ca.pem")
        self.password_file = self.path("password")
        with open(self.password_file, "w") as file:
            file.write(PASSWORD + "\n")

    def path(self, name):
        return os.path.join(self.folder, name)

    def openssl(self, *arguments, **keywords):
        subprocess.run(["openssl"] + list(arguments), check=True, capture_output=True, cwd=self.folder, **keywords)

    def certificate(self, name, extensions, start="-1d", end="+30d", issuer="ca"):
        """A key and a certificate issued by the CA (or by the certificate
        named `issuer`, an intermediate CA made here), valid between the
        offsets given in days from now."""
        self.openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
                     "-subj", "/CN=%s/O=Launcher signing test" % name)
        with open(self.path(name + ".ext"), "w") as file:
            file.write("\n".join(extensions) + "\n")
        stamps = [subprocess.run(["date", "-u", "-d", offset.replace("d", " days"), "+%y%m%d%H%M%SZ"], check=True,
                                 capture_output=True, text=True).stdout.strip() for offset in (start, end)]
        self.openssl("ca", "-batch", "-config", "ca.cnf", "-notext", "-in", name + ".csr", "-out", name + ".pem",
                     "-cert", issuer + ".pem", "-keyfile", issuer + ".key", "-startdate", stamps[0],
                     "-enddate", stamps[1], "-extfile", name + ".ext")
        return self.path(name + ".pem")

    def pfx(self, name, with_key=True, certificate=None):
        """A PKCS#12 file of a certificate, its key unless told otherwise, and
        the CA's certificate, under PASSWORD."""
        arguments = ["pkcs12", "-export", "-in", (certificate or name) + ".pem", "-certfile", "ca.pem",
                     "-out", name + ".pfx", "-passout", "env:PFX_PASSWORD"]
        arguments += ["-inkey", (certificate or name) + ".key"] if with_key else ["-nokeys"]
        self.openssl(*arguments, env=dict(os.environ, PFX_PASSWORD=PASSWORD))
        return self.path(name + ".pfx")

    def token_objects(self, name):
        """The key, public key and certificate of a name in DER, as
        pkcs11-tool writes them into a token, by their object type."""
        self.openssl("x509", "-in", name + ".pem", "-outform", "DER", "-out", name + ".der")
        self.openssl("pkey", "-in", name + ".key", "-outform", "DER", "-out", name + ".key.der")
        self.openssl("pkey", "-in", name + ".key", "-pubout", "-outform", "DER", "-out", name + ".pub.der")
        return {"privkey": self.path(name + ".key.der"), "pubkey": self.path(name + ".pub.der"),
                "cert": self.path(name + ".der")}

    def code_signer(self, name="signer"):
        self.certificate(name, CODE_SIGNING)
        return self.pfx(name)
