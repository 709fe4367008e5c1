#!/usr/bin/env python3
"""Records what each peer tool makes of every archive in a MANIFEST.json.

    tests/data/peers/check_peers.py [FOLDER...]    default: tests/data/peers tests/data/structure

For every archive the manifest lists, runs

    unzip    unzip -t [-P pw]             and unzip -o [-P pw] ARCHIVE -d TMP
    python3  ZipFile: namelist(), testzip(), every entry read, extractall(TMP)
    7zz      7zz t -p..., 7zz l -ba -slt  and 7zz x -y -oTMP
    bsdtar   bsdtar -tf [--passphrase]    and bsdtar -xf ARCHIVE -C TMP

and writes each tool's verdict under "peers" in the manifest: exit codes, the names it lists, its
error and warning lines, and whether the files it extracted have the manifest's contents
(sha256 per entry; a symlink entry must come out as a symlink to its content). Nothing else in the
manifest changes. No test depends on this script; it keeps the manifest's "what every other tool
reads" true after a tool or a fixture changes.
"""
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_FOLDERS = [HERE, os.path.join(os.path.dirname(HERE), "structure")]
TIMEOUT = 60
NOTEWORTHY = re.compile(r"error|warning|unexpected|data after|not supported|unsupported|wrong|"
                        r"incorrect|bad |skipping|cannot|can't|not found|mismatch|invalid|"
                        r"truncat|missing|overlap|exception|failed|need pk|is not", re.I)

PYTHON_CHECK = r"""
import json, sys, zipfile
path, pw, out = sys.argv[1], sys.argv[2], sys.argv[3]
r = {}
try:
    z = zipfile.ZipFile(path)
except Exception as e:
    print(json.dumps({"open_error": "%s: %s" % (type(e).__name__, e)})); sys.exit(0)
if pw:
    z.setpassword(pw.encode("utf-8"))
r["names"] = z.namelist()
try:
    r["testzip"] = z.testzip()
except Exception as e:
    r["testzip"] = "%s: %s" % (type(e).__name__, e)
failed = {}
for info in z.infolist():
    try:
        z.read(info)
    except Exception as e:
        failed[info.filename] = "%s: %s" % (type(e).__name__, e)
r["read_failed"] = failed
try:
    z.extractall(out)
    r["extractall"] = "ok"
except Exception as e:
    r["extractall"] = "%s: %s" % (type(e).__name__, e)
print(json.dumps(r))
"""


def run(cmd):
    try:
        p = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None, b""
    return p.returncode, p.stdout + b"\n" + p.stderr


def text(b):
    return b.decode("utf-8", "replace")


def noteworthy(out, archive):
    lines, seen = [], set()
    for line in text(out).splitlines():
        line = line.strip().replace(archive, "ARCHIVE")
        if line and NOTEWORTHY.search(line) and line not in seen and not line.startswith("Archives with"):
            seen.add(line)
            lines.append(line[:200])
    return lines[:6]


def sha256_file(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def compare_tree(root, entries):
    """Compares an extraction in root with the manifest's entries; a short verdict."""
    found = set()
    for d, dirs, files in os.walk(root):
        for n in dirs + files:
            p = os.path.join(d, n)
            if os.path.isdir(p) and not os.path.islink(p):
                continue
            found.add(os.path.relpath(p, root))
    problems = {}
    expected = [e for e in entries if e.get("kind") in ("file", "symlink") and e.get("sha256")]
    for e in expected:
        p = os.path.join(root, e["name"])
        rel = os.path.normpath(e["name"])
        found.discard(rel)
        if not os.path.lexists(p):
            problems[e["name"]] = "missing"
        elif e["kind"] == "symlink":
            if not os.path.islink(p):
                problems[e["name"]] = "a regular file, not a symlink" + (
                    " (holding the target text)" if sha256_file(p) == e["sha256"] else "")
            elif hashlib.sha256(os.fsencode(os.readlink(p))).hexdigest() != e["sha256"]:
                problems[e["name"]] = "symlink to another target"
        elif os.path.islink(p):
            problems[e["name"]] = "a symlink"
        elif sha256_file(p) != e["sha256"]:
            problems[e["name"]] = "other content (%d bytes)" % os.path.getsize(p)
    verdict = {"content": "all %d match" % len(expected) if not problems else problems}
    if found:
        verdict["other_files"] = sorted(os.fsencode(f).decode("utf-8", "backslashreplace") for f in found)
    return verdict


def check_unzip(path, pw, entries):
    v = {}
    args = ["-P", pw] if pw else []
    code, out = run(["unzip", "-t"] + args + [path])
    v["test_exit"] = code
    names, failed = [], {}
    for line in text(out).splitlines():
        m = re.match(r"^\s*(testing|skipping): (.*?)\s{2,}(\S.*)$", line)
        if m:
            names.append(m.group(2))
            if m.group(3) != "OK":
                failed[m.group(2)] = ("skipped: " if m.group(1) == "skipping" else "") + m.group(3)
    v["names"] = names
    if failed:
        v["not_ok"] = failed
    v["messages"] = noteworthy(out, path)
    with tempfile.TemporaryDirectory() as tmp:
        code, out = run(["unzip", "-o"] + args + [path, "-d", tmp])
        v["extract_exit"] = code
        v.update(compare_tree(tmp, entries))
    return v


def check_python(path, pw, entries):
    with tempfile.TemporaryDirectory() as tmp:
        code, out = run(["python3", "-c", PYTHON_CHECK, path, pw or "", tmp])
        try:
            v = json.loads(text(out).strip().splitlines()[0])
        except (ValueError, IndexError):
            return {"crashed": text(out)[-300:], "exit": code}
        if "open_error" not in v:
            v.update(compare_tree(tmp, entries))
        if not v.get("read_failed"):
            v.pop("read_failed", None)
    return v


def check_7zz(path, pw, entries):
    v = {}
    pwarg = ["-p" + (pw or "none")]
    code, out = run(["7zz", "t"] + pwarg + [path])
    v["test_exit"] = code
    v["messages"] = noteworthy(out, path)
    code, out = run(["7zz", "l", "-ba", "-slt"] + pwarg + [path])
    v["names"] = [l[7:] for l in text(out).splitlines() if l.startswith("Path = ")]
    with tempfile.TemporaryDirectory() as tmp:
        code, out = run(["7zz", "x", "-y", "-o" + tmp] + pwarg + [path])
        v["extract_exit"] = code
        v.update(compare_tree(tmp, entries))
    return v


def check_bsdtar(path, pw, entries):
    v = {}
    pwarg = ["--passphrase", pw] if pw else []
    code, out = run(["bsdtar", "-tf", path] + pwarg)
    v["test_exit"] = code
    try:
        listing = subprocess.run(["bsdtar", "-tf", path] + pwarg, stdin=subprocess.DEVNULL,
                                 capture_output=True, timeout=TIMEOUT).stdout
        v["names"] = [l for l in text(listing).splitlines() if l]
    except subprocess.TimeoutExpired:
        v["names"] = None
    v["messages"] = noteworthy(out, path)
    with tempfile.TemporaryDirectory() as tmp:
        code, out = run(["bsdtar", "-xf", path, "-C", tmp] + pwarg)
        v["extract_exit"] = code
        v["extract_messages"] = noteworthy(out, path)
        v.update(compare_tree(tmp, entries))
    if not v["extract_messages"]:
        del v["extract_messages"]
    return v


def tool_versions():
    def first(cmd, pick=0):
        try:
            lines = [l.strip() for l in text(subprocess.run(cmd, capture_output=True).stdout).splitlines() if l.strip()]
            return lines[pick]
        except (OSError, IndexError):
            return None

    return {"unzip": first(["unzip", "-v"]), "7zz": first(["7zz"]),
            "bsdtar": first(["bsdtar", "--version"]),
            "python3": first(["python3", "-c", "import sys; print('Python', sys.version.split()[0])"])}


def check_folder(folder):
    manifest_path = os.path.join(folder, "MANIFEST.json")
    doc = json.load(open(manifest_path, encoding="utf-8"))
    for name, a in doc["archives"].items():
        path = os.path.join(folder, name)
        entries = a.get("entries", [])
        pw = a.get("password") or next((e["password"] for e in entries if e.get("password")), None)
        a["peers"] = {"unzip": check_unzip(path, pw, entries),
                      "python3": check_python(path, pw, entries),
                      "7zz": check_7zz(path, pw, entries),
                      "bsdtar": check_bsdtar(path, pw, entries)}
        print("checked %s/%s" % (os.path.basename(folder), name))
    doc["peer_versions"] = tool_versions()
    data = json.dumps(doc, ensure_ascii=False, indent=1) + "\n"
    with open(manifest_path + ".new", "w", encoding="utf-8") as f:
        f.write(data)
    os.replace(manifest_path + ".new", manifest_path)


def main(argv):
    os.environ["LC_ALL"] = "C.UTF-8"
    os.environ["TZ"] = "UTC"
    for folder in argv[1:] or DEFAULT_FOLDERS:
        if os.path.exists(os.path.join(folder, "MANIFEST.json")):
            check_folder(os.path.abspath(folder))


if __name__ == "__main__":
    main(sys.argv)
