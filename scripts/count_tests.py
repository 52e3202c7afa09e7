#!/usr/bin/env python3
"""Counts the test cases in the given result folders and prints one line,
"N passed, N failed" (", N skipped" when some were). Each folder holds CTest's
results (ctest.xml) and the GoogleTest results of each test executable
(<test>.xml). A CTest test without results of its own (a fuzz replay, or an
executable that died before writing them) counts as one case, and so does a
failed executable whose cases all passed (a sanitizer report at exit).
Exits non-zero when anything failed or nothing ran."""
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

counts = {"passed": 0, "failed": 0, "skipped": 0}
for folder in map(Path, sys.argv[1:]):
    for test in ElementTree.parse(folder / "ctest.xml").getroot().iter("testcase"):
        test_failed = test.get("status") != "run"
        results = folder / f"{test.get('name')}.xml"
        cases = list(ElementTree.parse(results).getroot().iter("testcase")) if results.exists() else []
        for case in cases:
            if case.find("failure") is not None or case.find("error") is not None:
                counts["failed"] += 1
            elif case.get("result") == "skipped":
                counts["skipped"] += 1
            else:
                counts["passed"] += 1
        if not any(case.find("failure") is not None for case in cases):
            if test_failed:
                counts["failed"] += 1
            elif not cases:
                counts["passed"] += 1

line = f"{counts['passed']} passed, {counts['failed']} failed"
if counts["skipped"]:
    line += f", {counts['skipped']} skipped"
print(line)
sys.exit(1 if counts["failed"] or not counts["passed"] else 0)
