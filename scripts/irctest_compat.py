"""Adapts an irctest copy to Debian 12's pytest 7.2 and to running as root.

Usage: python3 irctest_compat.py <irctest copy>
"""

import os
import re
import sys

root = sys.argv[1]

# New-style hook wrappers (pluggy 1.2) become an old-style one.
path = os.path.join(root, "conftest.py")
text = open(path).read()
old = re.search(r"@pytest\.hookimpl\(wrapper=True\)\ndef pytest_runtest_call\(item\):.*?"
                r"raise  # skip the test after all\n", text, re.S)
if old:
    text = text.replace(old.group(0), '''@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_call(item):
    outcome = yield
    e = outcome.excinfo[1] if outcome.excinfo else None
    if isinstance(e, OptionalBehaviorNotSupported):
        behavior = e.args[0]
        if controller := getattr(item.instance, "controller", None):
            if behavior in controller.optional_behaviors:
                raise Exception(
                    f"Software {controller.software_name} must support behavior {behavior} but does not"
                )
''')
    open(path, "w").write(text)

# Debian's InspIRCd: it refuses root without --runasroot, and its example
# files live under /usr/share/doc.
path = os.path.join(root, "irctest", "controllers", "inspircd.py")
text = open(path).read()
if os.geteuid() == 0 and '"--runasroot"' not in text:
    text = text.replace('"--nofork",', '"--nofork", "--runasroot",')
text = text.replace('<include file="examples/helpop.conf.example">',
                    '<include file="/usr/share/doc/inspircd/examples/helpop.conf.example">')
open(path, "w").write(text)
