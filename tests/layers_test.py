#!/usr/bin/env python3
"""scripts/check-layers names every offence against the order of the core's wings: planted
in a copy of src/, each must be reported, and the untouched copy must pass."""
import pathlib
import shutil
import subprocess
import sys
import tempfile

top = pathlib.Path(__file__).resolve().parent.parent
check = top / "scripts" / "check-layers"

# (file that includes, what it includes, words the report must hold)
PLANTED = [
    ("base/utf8.cpp", "models.hpp", "base/utf8.cpp includes models.hpp: base/ is below the core"),
    ("update/http.cpp", "git.hpp", "update/http.cpp includes git.hpp: update/ is below the core"),
    ("base/paths.cpp", "update/http.hpp", "base/paths.cpp includes update/http.hpp: base/ is below update/"),
    ("git.cpp", "cli/verbs.hpp", "git.cpp includes cli/verbs.hpp: the core is below cli/"),
    ("gtk/app.cpp", "cli/terminal.hpp", "gtk/app.cpp includes cli/terminal.hpp: gtk/ may use the core, never cli/"),
    ("desktop/autostart.cpp", "cli/front_door.hpp", "includes cli/front_door.hpp: only main.cpp may"),
    ("storage.hpp", "rules.hpp", "include cycle between modules"),
]


def run(src):
    r = subprocess.run([sys.executable, str(check), str(src)], capture_output=True, text=True)
    return r.returncode, r.stderr


with tempfile.TemporaryDirectory() as tmp:
    copy = pathlib.Path(tmp) / "src"
    shutil.copytree(top / "src", copy)
    code, report = run(copy)
    if code != 0:
        sys.exit("the untouched copy fails:\n" + report)
    for where, what, _ in PLANTED:
        path = copy / where
        path.write_text(path.read_text() + f'\n#include "{what}"\n')
    code, report = run(copy)
    missing = [words for _, _, words in PLANTED if words not in report]
    if code != 1 or missing:
        sys.exit(f"exit {code}; not named: {missing}\nreport:\n{report}")
print(f"check-layers names all {len(PLANTED)} planted offences")
