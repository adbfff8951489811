"""Signed copies. `tarvin-bind statement COPY` prints the text a signature over a copy signs (its
target, name, image and bundle digests and search policy), computed from the copy's bytes; `sign
COPY --key KEY` signs it with `ssh-keygen -Y sign -n tarvin` and `sign COPY --signature FILE` takes
a signature made elsewhere, and either appends it as a trailer after the image or the bundle; and
`verify COPY --allowed-signers FILE [--identity NAME]` checks it in-process against an OpenSSH
allowed_signers file. The launcher never reads the trailer: a signed copy starts exactly as it did
before it was signed.

Example: a copy with a 4,096-byte bundle, signed with an Ed25519 key, is 4,096 + 298 + 20 bytes
longer than its template; `tarvin-bind statement app | ssh-keygen -Y verify -f allowed -I
me@example.com -n tarvin -s <(tarvin-bind signature app)` accepts it, and so does `tarvin-bind
verify app --allowed-signers allowed` (exit 0, "signature: good (ED25519 key SHA256:...,
principal me@example.com)").

The keys are made here with ssh-keygen, two of each type: one without a passphrase, and one with a
passphrase, held by an ssh-agent that this module starts and stops.
"""

import base64
import hashlib
import json
import os
import shutil
import signal
import struct
import subprocess

import pytest

from conftest import BUNDLE_TRUNCATED, as_bytes, missing_prerequisite
from test_bind import RECORD_SIGNATURE, SIGNATURE as BUNDLE_SIGNATURE, image_sha256
from test_copy_integrity import cut, flip

MARKER = b"tarvin-sshsig-v1"
PASSPHRASE = "correct horse battery staple"
KEYS = ("ed25519", "ecdsa", "rsa", "ed25519-in-agent", "ecdsa-in-agent", "rsa-in-agent")
GOOD, DAMAGED, BAD_SIGNATURE, NOT_SIGNED, UNBOUND = 0, 1, 4, 5, 3
KINDS = ("plain", "bundle", "policy", "offset")


def ssh_keygen():
    path = shutil.which("ssh-keygen")
    if path is None:
        missing_prerequisite("ssh-keygen is not installed (scripts/setup.sh installs openssh-client)")
    return path


class Keys:
    """Each key's private file, its public key (type and base64) and its principal, the agent's
    socket, and an allowed_signers file that lists every key for its principal."""

    def __init__(self, directory):
        self.dir = directory
        self.private, self.public, self.principal = {}, {}, {}
        self.agent_socket = str(directory / "agent.sock")
        self.agent_pid = None

    def env(self, agent=True, path=None):
        env = {"PATH": path if path is not None else os.environ.get("PATH", "/usr/bin:/bin")}
        if agent:
            env["SSH_AUTH_SOCK"] = self.agent_socket
        return env

    def allowed(self, name, text):
        path = self.dir / name
        path.write_text(text)
        return path

    def line(self, key, options="", principal=None):
        return f"{principal or self.principal[key]} {options + ' ' if options else ''}{self.public[key]}\n"


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    keygen = ssh_keygen()
    for tool in ("ssh-agent", "ssh-add"):
        if shutil.which(tool) is None:
            missing_prerequisite(f"{tool} is not installed (scripts/setup.sh installs openssh-client)")
    made = Keys(tmp_path_factory.mktemp("keys"))
    for name in KEYS:
        kind = name.split("-")[0]
        path = made.dir / name
        passphrase = PASSPHRASE if name.endswith("in-agent") else ""
        subprocess.run([keygen, "-q", "-t", kind, "-N", passphrase, "-C", name, "-f", str(path)], check=True)
        made.private[name] = path
        made.public[name] = " ".join((made.dir / (name + ".pub")).read_text().split()[:2])
        made.principal[name] = f"{name}@example.com"
    agent = subprocess.run(["ssh-agent", "-s", "-a", made.agent_socket], capture_output=True, text=True, check=True)
    made.agent_pid = int(agent.stdout.split("SSH_AGENT_PID=")[1].split(";")[0])
    try:
        askpass = made.dir / "askpass"
        askpass.write_text(f"#!/bin/sh\necho '{PASSPHRASE}'\n")
        askpass.chmod(0o700)
        for name in KEYS:
            if name.endswith("in-agent"):
                subprocess.run(["ssh-add", "-q", str(made.private[name])], check=True, stdin=subprocess.DEVNULL,
                               env=made.env() | {"SSH_ASKPASS": str(askpass), "SSH_ASKPASS_REQUIRE": "force"})
        made.signers = made.allowed("allowed_signers", "# every key, for its principal\n"
                                    + "".join(made.line(key, 'namespaces="tarvin"') for key in KEYS))
        yield made
    finally:
        os.kill(made.agent_pid, signal.SIGTERM)


def run_tool(tarvin, *args, env=None):
    # A session of its own: without a terminal, ssh-keygen cannot ask for a passphrase and fails
    # instead of waiting.
    return subprocess.run([str(tarvin.build.bind), *map(str, args)], capture_output=True, env=env,
                          start_new_session=True)


def ok(done):
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    assert done.stderr == b""
    return done.stdout


def one_error(done, status, subject, reason):
    assert done.returncode == status, done.stderr
    assert done.stdout == b"" or status in (DAMAGED, BAD_SIGNATURE, NOT_SIGNED)
    assert done.stderr.count(b"\n") == 1 and done.stderr.startswith(b"tarvin-bind: " + as_bytes(subject) + b": "), \
        done.stderr
    assert reason.encode() in done.stderr, done.stderr


def copy_of(tarvin, kind, name="app"):
    """A copy of this tree's template in tmp_path/name/app of the kind asked for, with the resolver
    that starts it beside it; returns (copy, its bundle bytes or None, its search and runtime dir)."""
    directory = tarvin.app_dir(name, files=[] if kind in ("bundle", "offset") else ["app.dll"])
    if kind == "bundle":
        bundle = os.urandom(4096)
        (directory / "app.bundle").write_bytes(bundle)
        exe = tarvin.bind(directory, "app.dll", bundle=directory / "app.bundle")
    elif kind == "offset":
        # Bound by its offset alone, with the bundle appended by other means.
        exe = tarvin.bind(directory, "app.dll")
        bound = run_tool(tarvin, tarvin.build.launcher, exe, "--app", "app.dll", "--bundle-offset", exe.stat().st_size)
        ok(bound)
        bundle = os.urandom(3000)
        with open(exe, "ab") as f:
            f.write(bundle)
    else:
        options = ["--runtime-dir", "../runtime", "--search", "app,runtime-dir"] if kind == "policy" else []
        exe = tarvin.bind(directory, "app.dll", options=options)
        bundle = None
    tarvin.place_resolver(directory, "bundle" if bundle is not None else "startupinfo")
    policy = ("app,runtime-dir", "../runtime") if kind == "policy" else ("app,environment,global", "none")
    return exe, bundle, policy


def expected_statement(tarvin, exe, policy):
    """The statement as the man page describes it, worked out here from the unsigned copy's bytes."""
    data = exe.read_bytes()
    assert data.count(BUNDLE_SIGNATURE) == 1 and data.count(RECORD_SIGNATURE) == 1
    slot = data.index(BUNDLE_SIGNATURE) - 1040
    record = data.index(RECORD_SIGNATURE)
    offset = struct.unpack_from("<Q", data, slot + 1032)[0]
    flags, = struct.unpack_from("<I", data, record + 36)
    name = data[slot:slot + 1025].rstrip(b"\0").decode()
    image = image_sha256(data[:offset or len(data)], slot, record).hex()
    if offset:
        length = struct.unpack_from("<Q", data, record + 48)[0] if flags & 2 else len(data) - offset
        bundle = (str(length), hashlib.sha256(data[offset:offset + length]).hexdigest())
    else:
        bundle = ("none", "none")
    return (f"format: tarvin copy statement 1\ntarget: {tarvin.build.target}\napp: {name}\nimage sha256: {image}\n"
            f"bundle length: {bundle[0]}\nbundle sha256: {bundle[1]}\nsearch: {policy[0]}\n"
            f"runtime dir: {policy[1]}\n").encode()


def verify(tarvin, exe, *options):
    """verify's status, its lines as a dict, its JSON object and its standard error, the text and
    the JSON form checked for agreeing."""
    text = run_tool(tarvin, "verify", exe, *options)
    as_json = run_tool(tarvin, "verify", "--json", exe, *options)
    assert (text.returncode, text.stderr) == (as_json.returncode, as_json.stderr)
    lines = dict(line.split(": ", 1) for line in text.stdout.decode().splitlines())
    facts = json.loads(as_json.stdout)
    for part in lines:
        assert lines[part].startswith(facts[part]["state"])
    return text.returncode, lines, facts, text.stderr


def launch(tarvin, exe):
    result = tarvin.run(exe, "argument")
    return result.returncode, result.stdout, result.stderr, result.calls


def ssh_keygen_verifies(keys, tarvin, exe, key, identity=None):
    signature = keys.dir / "copy.sig"
    signature.write_bytes(ok(run_tool(tarvin, "signature", exe)))
    statement = ok(run_tool(tarvin, "statement", exe))
    done = subprocess.run([ssh_keygen(), "-Y", "verify", "-f", str(keys.signers), "-I",
                           identity or keys.principal[key], "-n", "tarvin", "-s", str(signature)],
                          input=statement, capture_output=True)
    return done.returncode == 0


# --- the statement -------------------------------------------------------------------------------


@pytest.mark.parametrize("kind", KINDS)
def test_the_statement_is_worked_out_from_the_copys_bytes(tarvin, kind):
    exe, _, policy = copy_of(tarvin, kind)
    assert ok(run_tool(tarvin, "statement", exe)) == expected_statement(tarvin, exe, policy)


def test_a_damaged_copy_has_no_statement_and_an_unsigned_one_no_signature(tarvin):
    exe, _, _ = copy_of(tarvin, "bundle")
    one_error(run_tool(tarvin, "signature", exe), DAMAGED, exe, "is not signed")
    flip(exe, exe.stat().st_size - 10)
    one_error(run_tool(tarvin, "statement", exe), DAMAGED, exe, "has no statement: its bundle is damaged")
    for command in ("statement", "signature", "verify"):
        done = run_tool(tarvin, command, tarvin.build.launcher)
        assert done.returncode == UNBOUND and b"unbound template" in done.stderr, (command, done.stderr)


# --- signing and checking, both ways, with every kind of key -------------------------------------


@pytest.mark.parametrize("key", KEYS)
def test_what_sign_attaches_ssh_keygen_accepts(tarvin, keys, key):
    exe, bundle, _ = copy_of(tarvin, "bundle")
    unsigned = exe.read_bytes()

    ok(run_tool(tarvin, "sign", exe, "--key", keys.private[key], env=keys.env()))

    signed = exe.read_bytes()
    assert signed[:len(unsigned)] == unsigned
    assert signed.endswith(MARKER)
    assert ssh_keygen_verifies(keys, tarvin, exe, key)
    status, lines, facts, stderr = verify(tarvin, exe, "--allowed-signers", keys.signers, "--identity",
                                          keys.principal[key])
    assert (status, stderr) == (GOOD, b"")
    assert lines["signature"].startswith("good (") and f"principal {keys.principal[key]})" in lines["signature"]
    fingerprint = subprocess.run([ssh_keygen(), "-l", "-f", str(keys.private[key]) + ".pub"], capture_output=True,
                                 text=True, check=True).stdout.split()[1]
    assert facts["signature"] == {"state": "good", "reason": None, "key_type": keys.public[key].split()[0],
                                  "fingerprint": fingerprint, "namespace": "tarvin", "principal": keys.principal[key]}


@pytest.mark.parametrize("key", KEYS)
def test_a_signature_made_by_ssh_keygen_is_taken_and_accepted(tarvin, keys, key):
    exe, _, _ = copy_of(tarvin, "plain")
    statement = ok(run_tool(tarvin, "statement", exe))
    made = subprocess.run([ssh_keygen(), "-q", "-Y", "sign", "-f", str(keys.private[key]), "-n", "tarvin"],
                          input=statement, capture_output=True, env=keys.env(), start_new_session=True)
    assert made.returncode == 0, made.stderr
    (keys.dir / "made.sig").write_bytes(made.stdout)

    ok(run_tool(tarvin, "sign", exe, "--signature", keys.dir / "made.sig"))

    # The signature the copy carries is, armored again, the one ssh-keygen wrote.
    assert ok(run_tool(tarvin, "signature", exe)) == made.stdout
    status, lines, _, _ = verify(tarvin, exe, "--allowed-signers", keys.signers)
    assert status == GOOD
    assert lines["signature"].endswith(f", principal {keys.principal[key]})")


def test_a_key_with_a_passphrase_signs_through_its_agent_only(tarvin, keys):
    exe, _, _ = copy_of(tarvin, "plain")
    before = exe.read_bytes()
    without = run_tool(tarvin, "sign", exe, "--key", keys.private["ed25519-in-agent"], env=keys.env(agent=False))
    assert without.returncode == 1
    assert without.stderr.endswith(b"tarvin-bind: " + as_bytes(keys.private["ed25519-in-agent"])
                                   + b": ssh-keygen -Y sign failed (exit status 255)\n")
    assert exe.read_bytes() == before
    ok(run_tool(tarvin, "sign", exe, "--key", keys.private["ed25519-in-agent"], env=keys.env()))
    assert verify(tarvin, exe, "--allowed-signers", keys.signers)[0] == GOOD


# --- every kind of copy, and what a signature changes in it --------------------------------------


@pytest.mark.parametrize("kind", KINDS)
def test_a_signed_copy_starts_and_extracts_as_it_did_before(tarvin, keys, kind):
    exe, bundle, policy = copy_of(tarvin, kind)
    statement = expected_statement(tarvin, exe, policy)
    unsigned = exe.read_bytes()
    shown = ok(run_tool(tarvin, "show", exe)).decode().splitlines()
    before = launch(tarvin, exe)
    assert before[0] == 0

    ok(run_tool(tarvin, "sign", exe, "--key", keys.private["ed25519"], env=keys.env()))

    assert launch(tarvin, exe) == before
    assert exe.read_bytes()[:len(unsigned)] == unsigned
    assert ok(run_tool(tarvin, "statement", exe)) == statement
    status, lines, _, _ = verify(tarvin, exe, "--allowed-signers", keys.signers, "--identity", "ed25519@example.com")
    assert (status, lines["image"], lines["bundle"].split(" (")[0]) == (GOOD, "intact",
                                                                       "intact" if kind == "bundle" else "not recorded")
    # show and verify without a file of signers name the key and say it is not checked.
    signed_show = ok(run_tool(tarvin, "show", exe)).decode().splitlines()
    assert signed_show[:-1] == shown
    assert signed_show[-1].startswith("signature: not checked (ED25519 key SHA256:")
    assert verify(tarvin, exe)[1]["signature"].startswith("not checked (ED25519 key SHA256:")
    if bundle is not None:
        ok(run_tool(tarvin, "extract", exe, exe.parent / "out.bundle"))
        assert (exe.parent / "out.bundle").read_bytes() == bundle
    if kind == "bundle":
        # The trailer only makes the file longer; a signed copy cut into its bundle still refuses.
        cut(exe, len(unsigned) - 1)
        assert launch(tarvin, exe)[0] == BUNDLE_TRUNCATED


def test_signing_a_signed_copy_replaces_its_trailer(tarvin, keys):
    exe, _, _ = copy_of(tarvin, "bundle")
    unsigned = exe.read_bytes()
    ok(run_tool(tarvin, "sign", exe, "--key", keys.private["rsa"], env=keys.env()))
    ok(run_tool(tarvin, "sign", exe, "--key", keys.private["ecdsa"], env=keys.env()))

    signature = ok(run_tool(tarvin, "signature", exe))
    blob_size = len(base64.b64decode(b"".join(signature.splitlines()[1:-1])))
    assert exe.stat().st_size == len(unsigned) + blob_size + 4 + len(MARKER)
    rsa_only = keys.allowed("rsa-only", keys.line("rsa"))
    assert verify(tarvin, exe, "--allowed-signers", rsa_only)[0] == BAD_SIGNATURE
    assert verify(tarvin, exe, "--allowed-signers", keys.signers, "--identity", "ecdsa@example.com")[0] == GOOD


def test_bind_signs_before_the_copy_takes_its_name(tarvin, keys):
    exe, _, _ = copy_of(tarvin, "plain")
    ok(run_tool(tarvin, "sign", exe, "--key", keys.private["ed25519"], env=keys.env()))
    signed_directory = tarvin.app_dir("signed")
    output = signed_directory / "app"

    ok(run_tool(tarvin, tarvin.build.launcher, output, "--app", "app.dll", "--sign-key", keys.private["ed25519"],
                env=keys.env()))

    # Ed25519 signs deterministically: binding with the key gives what binding and signing gave.
    assert output.read_bytes() == exe.read_bytes()
    output.write_bytes(b"previous")
    failed = run_tool(tarvin, tarvin.build.launcher, output, "--app", "app.dll", "--force", "--sign-key",
                      keys.dir / "no-such-key", env=keys.env())
    assert failed.returncode == 1 and failed.stderr.endswith(b"ssh-keygen -Y sign failed (exit status 255)\n")
    assert sorted(os.listdir(signed_directory)) == ["app", "app.dll"]
    assert output.read_bytes() == b"previous"


# --- what verify names when something is wrong ---------------------------------------------------


def hand_made_trailer(tarvin, keys, exe, name_space):
    """A trailer holding a signature over the copy's statement in another namespace, which sign
    would refuse to attach."""
    statement = ok(run_tool(tarvin, "statement", exe))
    made = subprocess.run([ssh_keygen(), "-q", "-Y", "sign", "-f", str(keys.private["ed25519"]), "-n", name_space],
                          input=statement, capture_output=True, check=True)
    blob = base64.b64decode(b"".join(made.stdout.splitlines()[1:-1]))
    append(exe, blob + struct.pack("<I", len(blob)) + MARKER)


def append(path, data):
    with open(path, "ab") as f:
        f.write(data)


def patch(path, at, data):
    content = bytearray(path.read_bytes())
    content[at:at + len(data)] = data
    path.write_bytes(bytes(content))


# damage: what is done to a copy signed with the Ed25519 key; the status, the three lines' states
# and what the signature line says; whether a launch must be as before.
DAMAGES = {
    "a byte of the image": (lambda t, k, exe, size: flip(exe, size // 3), [], DAMAGED,
                            ("damaged", "intact", "not checked"), "the copy it signed is damaged", False),
    "a byte of the bundle": (lambda t, k, exe, size: flip(exe, size - 100), [], DAMAGED,
                             ("intact", "damaged", "not checked"), "the copy it signed is damaged", False),
    # A policy of the application's directory alone: flags image, bundle and policy, then the places.
    "the policy in the record": (lambda t, k, exe, size: patch(exe, exe.read_bytes().index(RECORD_SIGNATURE) + 36,
                                                               struct.pack("<II", 7, 1)), [], BAD_SIGNATURE,
                                 ("intact", "intact", "bad"), "it does not verify: the copy's statement is not what",
                                 False),
    "the trailer's length": (lambda t, k, exe, size: patch(exe, exe.stat().st_size - 20,
                                                           struct.pack("<I", exe.stat().st_size - size - 21)), [],
                             DAMAGED, ("intact", "intact", "damaged"), "lie between the bundle's end and it", True),
    "the signature itself": (lambda t, k, exe, size: flip(exe, exe.stat().st_size - 21), [], BAD_SIGNATURE,
                             ("intact", "intact", "bad"), "it does not verify", True),
    "a key not in the file": (lambda t, k, exe, size: None, ["--allowed-signers", "RSA-ONLY"], BAD_SIGNATURE,
                              ("intact", "intact", "bad"), "is not in", True),
    "a wrong namespace in the signature": (lambda t, k, exe, size: (cut(exe, size), hand_made_trailer(t, k, exe, "file")),
                                           [], BAD_SIGNATURE, ("intact", "intact", "bad"),
                                           'made for the namespace "file", not "tarvin"', True),
    "a namespace the file does not allow": (lambda t, k, exe, size: None, ["--allowed-signers", "GIT-ONLY"],
                                            BAD_SIGNATURE, ("intact", "intact", "bad"),
                                            'only in the namespaces "git"', True),
    "an expired valid-before": (lambda t, k, exe, size: None, ["--allowed-signers", "EXPIRED"], BAD_SIGNATURE,
                                ("intact", "intact", "bad"), "expired: ", True),
    "a key only as a certificate authority": (lambda t, k, exe, size: None, ["--allowed-signers", "CA"],
                                              BAD_SIGNATURE, ("intact", "intact", "bad"), "certificate authority", True),
    "another identity": (lambda t, k, exe, size: None, ["--identity", "rsa@example.com"], BAD_SIGNATURE,
                         ("intact", "intact", "bad"), 'not for "rsa@example.com"', True),
    "no signature at all": (lambda t, k, exe, size: cut(exe, size), [], NOT_SIGNED, ("intact", "intact", "none"),
                            "the copy is not signed", True),
}


@pytest.mark.parametrize("damage", list(DAMAGES))
def test_verify_names_what_is_wrong(tarvin, keys, damage):
    make, options, status, states, says, launches_as_before = DAMAGES[damage]
    exe, _, _ = copy_of(tarvin, "bundle")
    size = exe.stat().st_size
    ok(run_tool(tarvin, "sign", exe, "--key", keys.private["ed25519"], env=keys.env()))
    before = launch(tarvin, exe)
    files = {"RSA-ONLY": keys.line("rsa"), "GIT-ONLY": keys.line("ed25519", 'namespaces="git"'),
             "EXPIRED": keys.line("ed25519", 'valid-before="20200101Z"'), "CA": keys.line("ed25519", "cert-authority")}
    options = [str(keys.allowed(o, files[o])) if o in files else o for o in options]
    if "--allowed-signers" not in options:
        options += ["--allowed-signers", keys.signers]

    make(tarvin, keys, exe, size)
    got, lines, facts, stderr = verify(tarvin, exe, *options)

    assert got == status, stderr
    assert [lines[part].split(" (")[0] for part in ("image", "bundle", "signature")] == list(states)
    assert says in lines["signature"]
    assert facts["intact"] is (status != DAMAGED)
    if launches_as_before:
        assert launch(tarvin, exe) == before


# --- refusals ------------------------------------------------------------------------------------


def write_signature(keys, tarvin, exe, message=None, name_space="tarvin"):
    statement = message if message is not None else ok(run_tool(tarvin, "statement", exe))
    made = subprocess.run([ssh_keygen(), "-q", "-Y", "sign", "-f", str(keys.private["ecdsa"]), "-n", name_space],
                          input=statement, capture_output=True, check=True)
    (exe.parent / "made.sig").write_bytes(made.stdout)
    return ["--signature", exe.parent / "made.sig"]


# case: (prepares the copy and gives sign's options, or None for the template; status; subject; reason)
REFUSALS = {
    "an unbound template": (None, UNBOUND, "TEMPLATE", "unbound template"),
    "a damaged copy": (lambda t, k, exe: (flip(exe, exe.stat().st_size - 10), ["--key", k.private["ecdsa"]])[1],
                       DAMAGED, "COPY", "has no statement: its bundle is damaged"),
    "bytes after the bundle": (lambda t, k, exe: (append(exe, b"extra"), ["--key", k.private["ecdsa"]])[1],
                               DAMAGED, "COPY", "holds 5 bytes after its bundle"),
    "no ssh-keygen on the PATH": (lambda t, k, exe: ["--key", k.private["ecdsa"]], DAMAGED, "ssh-keygen",
                                  "not found on the PATH"),
    "a key that is not there": (lambda t, k, exe: ["--key", k.dir / "none"], DAMAGED, "KEYDIR/none",
                                "ssh-keygen -Y sign failed (exit status 255)"),
    "a signature over another text": (lambda t, k, exe: write_signature(k, t, exe, message=b"another text\n"), DAMAGED,
                                      "SIG", "refused: it is not a signature over this copy's statement"),
    "a signature in another namespace": (lambda t, k, exe: write_signature(k, t, exe, name_space="file"), DAMAGED,
                                         "SIG", 'refused: it was made for the namespace "file"'),
    "a file that is no signature": (lambda t, k, exe: ((exe.parent / "made.sig").write_bytes(b"hello\n"),
                                                       ["--signature", exe.parent / "made.sig"])[1],
                                    DAMAGED, "SIG", "refused: it is no armored SSH signature"),
    "a signature file that is not there": (lambda t, k, exe: ["--signature", exe.parent / "made.sig"], DAMAGED, "SIG",
                                           "No such file"),
}


@pytest.mark.parametrize("case", list(REFUSALS))
def test_sign_refuses_and_leaves_the_copy_as_it_was(tarvin, keys, case):
    prepare, status, subject, reason = REFUSALS[case]
    exe, _, _ = copy_of(tarvin, "bundle")
    target = exe
    if prepare is None:
        target = tarvin.copy_template(exe.parent / "template")
        options = ["--key", keys.private["ecdsa"]]
    else:
        options = prepare(tarvin, keys, exe)
    before = {name: (exe.parent / name).read_bytes() for name in os.listdir(exe.parent)}
    env = keys.env(path="/nonexistent") if case.startswith("no ssh-keygen") else keys.env()

    done = run_tool(tarvin, "sign", target, *options, env=env)

    subject = {"TEMPLATE": target, "COPY": exe, "SIG": exe.parent / "made.sig",
               "KEYDIR/none": keys.dir / "none"}.get(subject, subject)
    assert done.returncode == status, done.stderr
    assert done.stderr.endswith(b"\n") and done.stderr.splitlines()[-1].startswith(b"tarvin-bind: " + as_bytes(subject)
                                                                                   + b": "), done.stderr
    assert reason.encode() in done.stderr.splitlines()[-1], done.stderr
    assert {name: (exe.parent / name).read_bytes() for name in os.listdir(exe.parent)} == before


# --- the allowed_signers file, read as ssh-keygen reads it ---------------------------------------

# Lines that list the Ed25519 key, the identity asked for, and whether ssh-keygen -Y verify accepts.
SIGNER_LINES = [
    ("me@example.com {key}", "me@example.com"),
    ('"me@example.com,you@example.com" {key}', "you@example.com"),
    ("*@example.com {key}", "me@example.com"),
    ("m?@example.com {key}", "me@example.com"),
    ("!me@example.com,*@example.com {key}", "me@example.com"),
    ("!bot@example.com,*@example.com {key}", "me@example.com"),
    ("ME@example.com {key}", "me@example.com"),
    ('me@example.com NameSpaces="git,tar*" {key}', "me@example.com"),
    ('me@example.com namespaces="git" {key}', "me@example.com"),
    ("me@example.com namespaces=tarvin {key}", "me@example.com"),
    ('me@example.com valid-before="20200101" {key}', "me@example.com"),
    ('me@example.com valid-before="29991231Z" {key}', "me@example.com"),
    ('me@example.com valid-after="29990101" {key}', "me@example.com"),
    ('me@example.com valid-after="20200101Z",valid-before="29991231" {key}', "me@example.com"),
    ('me@example.com valid-before="2020010" {key}', "me@example.com"),
    ("me@example.com cert-authority {key}", "me@example.com"),
    ("me@example.com frob {key}\nme@example.com {key}", "me@example.com"),
    ("me@example.com {other}", "me@example.com"),
    ("# me@example.com {key}", "me@example.com"),
]


def test_verify_reads_allowed_signers_as_ssh_keygen_does(tarvin, keys):
    exe, _, _ = copy_of(tarvin, "plain")
    ok(run_tool(tarvin, "sign", exe, "--key", keys.private["ed25519"], env=keys.env()))
    signature = keys.dir / "agree.sig"
    signature.write_bytes(ok(run_tool(tarvin, "signature", exe)))
    statement = ok(run_tool(tarvin, "statement", exe))
    disagreements = []
    for template, identity in SIGNER_LINES:
        allowed = keys.allowed("agree", template.format(key=keys.public["ed25519"], other=keys.public["rsa"]) + "\n")
        ours = run_tool(tarvin, "verify", exe, "--allowed-signers", allowed, "--identity", identity).returncode
        theirs = subprocess.run([ssh_keygen(), "-Y", "verify", "-f", str(allowed), "-I", identity, "-n", "tarvin", "-s",
                                 str(signature)], input=statement, capture_output=True).returncode
        assert ours in (GOOD, BAD_SIGNATURE) and theirs in (0, 255), (template, ours, theirs)
        if (ours == GOOD) != (theirs == 0):
            disagreements.append((template, ours, theirs))
    assert disagreements == []
