"""A publisher's search policy in a privileged copy (set-user-ID, set-group-ID, file capabilities),
started by the user nobody: it loosens nothing. The root variables stay ignored whatever the
policy says, and a runtime directory, which is relative to the copy's directory and so to the path
that was executed, is used only when the whole path from "/" down to the library is beyond the
caller's reach (test_privileged_paths.py has the rule and its races); otherwise a verbose line
names the first part that another user may write, and the search goes on.

The machinery (the scratch folder nobody may write in, the stand-in /usr/share/velmar, the
attacker's root owned by nobody, qemu with a capability for the emulated userlands) is that of
test_privileged.py.
"""

import os

import pytest

from conftest import enable_test_overrides
from search_layouts import canon, only_call, system_dirs  # noqa: F401 (a fixture)
from test_privileged import (ATTACKER_VERSION, PRIVILEGES, Attack, assert_used_the_system_runtime,
                             emulator_with_capability, ignored_line, make_privileged, nobody, open_scratch,  # noqa: F401
                             skip_set_group_id_under_sanitizers)

RUNTIME_OPTIONS = ["--runtime-dir", "../runtime"]


def attack_with_policy(build, scratch, system_dirs, privilege, options, bin_folder=None):  # noqa: F811
    """test_privileged's Attack, its copy bound with options (and privileged afterwards, as binding
    drops set-ID bits), in bin_folder if given."""
    attack = Attack(build, scratch, system_dirs, None)
    folder = bin_folder or attack.exe.parent
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "app.dll").write_bytes(b"")
    attack.exe = attack.tarvin.bind(folder, "app.dll", options=options)
    enable_test_overrides(attack.exe)
    if privilege == "emulator-capability":
        attack.emulator = emulator_with_capability(build, scratch)
    elif privilege is not None:
        make_privileged(attack.exe, privilege)
    return attack


def untrusted_line(root, part):
    return (b"Ignoring the runtime directory [" + root + b"]: the process runs in secure-execution mode and ["
            + part + b"] may be written by another user.")


@pytest.mark.parametrize("privilege", PRIVILEGES)
def test_a_privately_owned_runtime_directory_is_used(build, open_scratch, system_dirs, privilege):
    skip_set_group_id_under_sanitizers(build, privilege)
    attack = attack_with_policy(build, open_scratch, system_dirs, privilege, RUNTIME_OPTIONS)
    runtime = attack.tarvin.runtime_root(open_scratch / "runtime", {"6.0.16": "startupinfo"})

    result = attack.run({"VELMAR_ROOT": attack.root})

    assert result.returncode == 0
    assert only_call(result)["root"] == canon(runtime)
    assert not attack.trace.exists()


# The part that another user may write: owned by nobody, or writable by the group.
@pytest.mark.parametrize("untrusted", ["root-of-nobody", "host-group-writable", "fxr-of-nobody",
                                       "version-group-writable", "library-of-nobody"])
@pytest.mark.parametrize("privilege", PRIVILEGES)
def test_a_runtime_directory_another_user_may_write_is_passed_over(build, open_scratch, system_dirs, privilege,
                                                                   untrusted):
    skip_set_group_id_under_sanitizers(build, privilege)
    attack = attack_with_policy(build, open_scratch, system_dirs, privilege, RUNTIME_OPTIONS)
    runtime = attack.tarvin.runtime_root(open_scratch / "runtime", {"6.0.16": "startupinfo"})
    parts = {"root": runtime, "host": runtime / "host", "fxr": runtime / "host" / "fxr",
             "version": runtime / "host" / "fxr" / "6.0.16", "library": runtime / "host" / "fxr" / "6.0.16" /
             "libmerrow.so"}
    part = parts[untrusted.split("-")[0]]
    if untrusted.endswith("of-nobody"):
        os.lchown(part, nobody().pw_uid, nobody().pw_gid)
    else:
        part.chmod(0o775)

    result = attack.run({"VELMAR_ROOT": attack.root})

    # The system's runtime, and the caller's root variable ignored as always.
    assert_used_the_system_runtime(attack, result)
    assert untrusted_line(canon(runtime), canon(part)) in result.lines
    assert ignored_line("VELMAR_ROOT") in result.lines


@pytest.mark.parametrize("privilege", PRIVILEGES)
def test_a_hard_link_beside_the_callers_runtime_brings_it_no_trust(build, open_scratch, system_dirs, privilege):
    # Linked by root here, as anyone could where fs.protected_hardlinks is 0.
    skip_set_group_id_under_sanitizers(build, privilege)
    attack = attack_with_policy(build, open_scratch, system_dirs, privilege, RUNTIME_OPTIONS)
    callers = attack.tarvin.runtime_root(attack.attacker / "runtime", {ATTACKER_VERSION: "startupinfo"})
    (attack.attacker / "bin").mkdir()
    (attack.attacker / "bin" / "app.dll").write_bytes(b"")
    attack.give_to_nobody()
    os.link(attack.exe, attack.attacker / "bin" / "app")

    result = attack.run({}, exe=attack.attacker / "bin" / "app")

    assert_used_the_system_runtime(attack, result)
    # The first folder on the way that the caller may write: its own, above the runtime.
    assert untrusted_line(canon(callers), canon(attack.attacker)) in result.lines


@pytest.mark.parametrize("privilege", PRIVILEGES)
def test_a_policy_naming_the_environment_does_not_make_the_variables_count(build, open_scratch, system_dirs,
                                                                           privilege):
    skip_set_group_id_under_sanitizers(build, privilege)
    attack = attack_with_policy(build, open_scratch, system_dirs, privilege, ["--search", "environment,global"])

    result = attack.run({"VELMAR_ROOT": attack.root})

    assert_used_the_system_runtime(attack, result)
    assert ignored_line("VELMAR_ROOT") in result.lines


def test_an_ordinary_copy_takes_the_callers_runtime_directory(build, open_scratch, system_dirs):
    # The same layout as the hard link's, without the privilege: the caller's runtime is the copy's.
    attack = attack_with_policy(build, open_scratch, system_dirs, None, RUNTIME_OPTIONS,
                                bin_folder=open_scratch / "attacker" / "bin")
    callers = attack.tarvin.runtime_root(attack.attacker / "runtime", {ATTACKER_VERSION: "startupinfo"})
    attack.give_to_nobody()

    result = attack.run({})

    assert result.returncode == 0
    assert only_call(result)["root"] == canon(callers)
