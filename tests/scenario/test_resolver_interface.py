"""docs/resolver-interface.md: its minimal resolver, taken from the document and built with the
document's one command, is loaded by a bound copy and gets what the document says it gets."""

import os
import re
import shlex
import subprocess

from conftest import SOURCE_DIR, missing_prerequisite

DOCUMENT = SOURCE_DIR / "docs" / "resolver-interface.md"


def fenced(language):
    """The blocks of the document fenced as language, in order."""
    return re.findall(rf"^```{language}\n(.*?)^```$", DOCUMENT.read_text(), re.S | re.M)


def test_the_documented_minimal_resolver_builds_with_one_command_and_runs(tarvin, tmp_path):
    [source] = fenced("c")
    [command] = fenced("sh")
    command = shlex.split(command)
    assert command[0] == "cc" and command[-1] == "resolver.c"
    compiler = os.environ.get("TARVIN_C_COMPILER")
    if not compiler:
        missing_prerequisite("TARVIN_C_COMPILER is unset")
    directory = tarvin.app_dir(files=["myapp.dll"])
    (tmp_path / "resolver.c").write_text(source)
    subprocess.run([compiler, *command[1:]], cwd=tmp_path, check=True, timeout=120)
    os.replace(tmp_path / "libmerrow.so", directory / "libmerrow.so")
    copy = tarvin.bind(directory, "myapp.dll", exe="myapp")

    result = tarvin.run(copy, "first", "second argument")

    assert result.returncode == 42
    assert result.stdout.decode().splitlines() == [
        f"resolver: host {copy}",
        f"resolver: root {directory}/",
        f"resolver: app {directory / 'myapp.dll'}",
        "resolver: argument first",
        "resolver: argument second argument",
    ]
    result.assert_stderr()
