#!/usr/bin/python3
"""Checks the English catalog (po/en*.po) against the texts of the sources.

    scripts/check-catalog.py [--root DIR]

The texts are the ones scripts/lang-extract.sh finds (Tr, TrC, TrF, N_). Every fault is
named with its place (file:line) and the check fails when there is one:
  - a text of the sources without an English entry, or with an empty (or fuzzy) one;
  - an English entry that no source uses any more;
  - a translation whose {N} parameters are not the ones of its source text;
  - one text translated differently in two fragments;
  - the joined catalog that msgfmt --check refuses.
Needs GNU gettext (xgettext, msgcat, msgfmt) and python3-polib.
"""
import argparse
import glob
import os
import re
import subprocess
import sys
import tempfile

try:
    import polib
except ImportError:
    sys.exit("check-catalog: python3-polib is missing (scripts/deps.sh --tests installs it)")

PLACEHOLDER = re.compile(r"\{(\d+)\}")


def placeholders(text):
    # "{{" stands for a literal "{" (port/Lang.h), so it is no parameter.
    return set(PLACEHOLDER.findall(text.replace("{{", "")))


def key(entry):
    return (entry.msgctxt, entry.msgid)


def shown(entry):
    text = entry.msgid if len(entry.msgid) <= 60 else entry.msgid[:57] + "..."
    if entry.msgctxt is not None:
        return '"%s" (context "%s")' % (text, entry.msgctxt)
    return '"%s"' % text


def places(entry):
    return ", ".join("%s:%s" % (f, l) for f, l in entry.occurrences) or "?"


def translations(entry):
    if entry.msgid_plural:
        return [entry.msgstr_plural[k] for k in sorted(entry.msgstr_plural)]
    return [entry.msgstr]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."),
                        help="the source tree (default: the one this script is in)")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    fragments = sorted(glob.glob(os.path.join(root, "po", "en*.po")))
    faults = []

    with tempfile.TemporaryDirectory(prefix="kolibra-catalog-") as tmp:
        pot = os.path.join(tmp, "kolibra.pot")
        subprocess.run([os.path.join(root, "scripts", "lang-extract.sh"), pot], check=True)
        sources = {key(e): e for e in polib.pofile(pot)} if os.path.exists(pot) else {}

        # The joined catalog, as the build makes it, must compile.
        if fragments:
            joined = os.path.join(tmp, "en.po")
            cat = subprocess.run(["msgcat", "--use-first", "--force-po", "--no-wrap", "-o",
                                  joined] + fragments, capture_output=True, text=True)
            if cat.returncode != 0:
                faults.append("msgcat cannot join the fragments:\n" + cat.stderr.strip())
            else:
                fmt = subprocess.run(["msgfmt", "--check", "-o", os.devnull, joined],
                                     capture_output=True, text=True)
                if fmt.returncode != 0:
                    faults.append("msgfmt --check refuses the catalog:\n" +
                                  fmt.stderr.strip().replace(joined, "joined po/en*.po"))

    english = {}  # key -> (fragment, entry) of the first fragment that has it
    for path in fragments:
        rel = os.path.relpath(path, root)
        try:
            po = polib.pofile(path)
        except (IOError, UnicodeDecodeError) as err:
            faults.append("%s: cannot be read: %s" % (rel, err))
            continue
        for e in po.obsolete_entries():
            faults.append("%s:%d: obsolete entry %s: remove it" % (rel, e.linenum, shown(e)))
        for e in po:
            where = "%s:%d" % (rel, e.linenum)
            if key(e) in english:
                first_rel, first = english[key(e)]
                if translations(first) != translations(e):
                    faults.append("%s: %s is translated differently in %s:%d" %
                                  (where, shown(e), first_rel, first.linenum))
                continue
            english[key(e)] = (rel, e)
            if key(e) not in sources:
                faults.append("%s: unused entry %s: no source has this text" % (where, shown(e)))
                continue
            wanted = placeholders(e.msgid)
            if e.msgid_plural:
                wanted |= placeholders(e.msgid_plural)
            for text in translations(e):
                if text and placeholders(text) != wanted:
                    faults.append("%s: the parameters of %s are {%s}, the translation has {%s}" %
                                  (where, shown(e), ",".join(sorted(wanted)),
                                   ",".join(sorted(placeholders(text)))))

    for k, src in sources.items():
        if k not in english:
            faults.append("%s: no English entry for %s" % (places(src), shown(src)))
            continue
        rel, e = english[k]
        if "fuzzy" in e.flags:
            faults.append("%s:%d: the entry for %s is fuzzy (%s)" %
                          (rel, e.linenum, shown(e), places(src)))
        elif any(t == "" for t in translations(e)):
            faults.append("%s:%d: the entry for %s is empty (%s)" %
                          (rel, e.linenum, shown(e), places(src)))

    for f in faults:
        print(f)
    if faults:
        print("check-catalog: %d fault(s) in %d text(s) of the sources, %d English entries" %
              (len(faults), len(sources), len(english)))
        return 1
    print("check-catalog: %d texts, all translated" % len(sources))
    return 0


if __name__ == "__main__":
    sys.exit(main())
