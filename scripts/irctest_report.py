"""Summarises an irctest JUnit XML file as Markdown: the counts, then each
failing test under the area that owns it, with the first line of its reason.

Usage: python3 irctest_report.py <results.xml> <server name>
"""

import re
import sys
import xml.etree.ElementTree as ET
from collections import defaultdict

# irctest module -> area. Registration, parsing and NICK/QUIT fan-out are
# "wire-parse"; RFC replies and queries "wire-rfc"; capabilities "ircv3".
WIRE_PARSE = {"buffering", "connection_registration", "messages", "quit", "regressions"}
IRCV3 = {"cap", "sasl", "account_tag", "away_notify", "echo_message", "extended_join",
         "labeled_responses", "message_tags", "metadata", "metadata_3", "multi_prefix",
         "multiline", "setname", "bot_mode", "chathistory", "read_marker", "redact",
         "relaymsg", "utf8", "monitor", "confusables", "bouncer", "roleplay",
         "znc_playback", "account_registration"}


def area(module):
    name = module.split(".")[-1]
    if name in WIRE_PARSE:
        return "wire-parse"
    if name in IRCV3:
        return "ircv3"
    return "wire-rfc"


def reason(element):
    text = (element.get("message") or element.text or "").strip()
    lines = [l for l in text.splitlines() if l.strip()]
    first = lines[0] if lines else "(no message)"
    first = re.sub(r"\s+", " ", first)
    return first[:200]


def main():
    tree = ET.parse(sys.argv[1])
    server = sys.argv[2]
    counts = defaultdict(int)
    failures = defaultdict(list)
    for case in tree.iter("testcase"):
        module = case.get("classname", "").rsplit(".", 1)[0]
        test = f"{module.replace('irctest.server_tests.', '')}::{case.get('classname', '').rsplit('.', 1)[-1]}::{case.get('name')}"
        bad = case.find("failure")
        if bad is None:
            bad = case.find("error")
        if bad is not None:
            counts["failed"] += 1
            failures[area(module)].append((test, reason(bad)))
        elif case.find("skipped") is not None:
            counts["skipped"] += 1
        else:
            counts["passed"] += 1
    total = sum(counts.values())
    run = counts["passed"] + counts["failed"]
    print(f"## irctest against {server}\n")
    print(f"{counts['passed']} passed, {counts['failed']} failed, {counts['skipped']} skipped "
          f"(of {total} selected; {counts['passed']} of {run} run)\n")
    for name in ("wire-parse", "wire-rfc", "ircv3"):
        items = failures.get(name, [])
        print(f"### {name}: {len(items)} failing\n")
        for test, why in sorted(items):
            print(f"- `{test}`: {why}")
        print()


if __name__ == "__main__":
    main()
