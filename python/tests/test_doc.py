"""The examples of doc/python.md (and of README.md, once its Python section is there) run as
doctests: what they show is what the module does."""
import doctest
import re
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]


def examples():
    found = []
    for doc in (REPO / "doc" / "python.md", REPO / "README.md"):
        if doc.exists():
            for i, block in enumerate(re.findall(r"^```pycon\n(.*?)^```", doc.read_text(), re.S | re.M)):
                found.append(pytest.param(block, id=f"{doc.name}-{i}"))
    return found


@pytest.mark.parametrize("block", examples())
def test_example(block):
    test = doctest.DocTestParser().get_doctest(block, {}, "example", None, 0)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    runner.run(test)
    assert runner.failures == 0 and runner.tries > 0
