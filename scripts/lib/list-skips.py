#!/usr/bin/env python3
"""Lists the tests that ctest reported as skipped, with the reasons pytest gave, from the JUnit
files that scripts/test.sh has each tree's ctest write. A test is registered only where it can
run, so each line names something this machine lacks.

Usage: scripts/lib/list-skips.py JUNIT.xml...
"""

import re
import sys
import xml.etree.ElementTree as ElementTree


def main(paths):
    skipped = []
    for path in paths:
        try:
            suite = ElementTree.parse(path).getroot()
        except (OSError, ElementTree.ParseError) as error:
            print(f"skips: cannot read {path}: {error}", file=sys.stderr)
            continue
        for case in suite.iter("testcase"):
            if case.find("skipped") is None:
                continue
            output = case.findtext("system-out") or ""
            reasons = sorted({match[1].strip() for match in re.finditer(r"^SKIPPED \[\d+\] [^:]+:\d+: (.*)$", output, re.M)})
            skipped.append((path, case.get("name"), reasons or ["(no reason given)"]))
    if not skipped:
        print("skips: none")
        return 0
    print(f"skips: {len(skipped)} tests did not run:")
    for path, name, reasons in skipped:
        print(f"  {name} ({path}): {'; '.join(reasons)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
