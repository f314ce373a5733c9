#!/usr/bin/env python3
"""Writes the fuzz seeds that are too large or too repetitive to keep in the repository.

Usage: make_seeds.py <folder>    (writes <folder>/<target>/<limit>/*.json, for both targets)

Each limit of the JSON check gets two seeds:
- one at the limit, which the check lets through, in the folder "at-limits" that is fuzzed with
  the small seeds;
- one just past it, in a folder of its own that is fuzzed alone, so that it is changed often. It
  comes in a form whose excess the parser drops (for the key names, see below): the excess sits
  in the first of two keys of one name, and the second replaces it. Should the check let it
  through, the parsed result still looks within the limit. Any change to either name keeps the
  excess, and the target sees it. The names are long runs of "1", so that most changes at a random
  place land on one, and no other digit is in these texts, so that libFuzzer's change of a number
  in place always does.
"""

import itertools
import pathlib
import string
import sys

DEPTH, VALUES, KEYS_PER_OBJECT, KEY_NAMES = 64, 200000, 256, 4096


def names(count):
    """Distinct key names without digits: "a", "b", ... "aa", "ab", ..."""
    letters = string.ascii_letters
    found = []
    for length in itertools.count(1):
        for letters_of_name in itertools.product(letters, repeat=length):
            found.append("".join(letters_of_name))
            if len(found) == count:
                return found


def obj(keys):
    return "{" + ",".join('"%s":""' % key for key in keys) + "}"


def objects_of(keys):
    """The names spread over objects of at most the per-object limit, in one array."""
    chunks = [keys[i:i + KEYS_PER_OBJECT] for i in range(0, len(keys), KEYS_PER_OBJECT)]
    return "[" + ",".join(obj(chunk) for chunk in chunks) + "]"


def hidden(value, before="", name="1"):
    """The value under a key that a later key of the same name replaces."""
    return '{' + before + '"' + name + '":' + value + ',"' + name + '":""}'


def seeds():
    yield "at-limits", "depth-64", "[" * DEPTH + "]" * DEPTH
    # The object is one level, the arrays in it the other 64.
    yield "depth", "depth-65-hidden", hidden("[" * DEPTH + "]" * DEPTH, name="1" * 200)

    yield "at-limits", "keys-256", obj(names(KEYS_PER_OBJECT))
    yield "keys", "keys-257-hidden", hidden(obj(names(KEYS_PER_OBJECT + 1)), name="1" * 2000)

    yield "at-limits", "names-4096", objects_of(names(KEY_NAMES))
    # Here no second key can hide the excess: any name that a change gives would add one more. So
    # one long name is written twice, plainly and as escapes: the check counts 4,097 names as
    # written, the parser 4,096. A change to either form makes them two names, and the count stays.
    # The escapes come last, so that libFuzzer's change of a number in place lands in them.
    long_name = "".join(itertools.islice(itertools.cycle(string.ascii_letters), 2000))
    escaped = "".join("\\u%04x" % ord(c) for c in long_name)
    yield "names", "names-4097-hidden", "[" + objects_of(names(KEY_NAMES - 1) + [long_name])[1:-1] + ',{"' + escaped + '":""}]'

    # No seed of exactly 200,000 values: no single change adds one value to it. Here the outer
    # object, the array, the last "" and 199,998 empty arrays (no digits, three bytes each), under
    # names that make up two fifths of the text (within the 1 MiB of a settings file).
    yield "values", "values-200001-hidden", hidden("[" + ",".join(["[]"] * (VALUES - 2)) + "]", name="1" * 200000)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)

    folder = pathlib.Path(sys.argv[1])
    for target in ("manifest", "settings"):
        (folder / target).mkdir(parents=True, exist_ok=True)
        for limit, name, text in seeds():
            (folder / target / limit).mkdir(exist_ok=True)
            (folder / target / limit / (name + ".json")).write_text(text)


if __name__ == "__main__":
    main()
