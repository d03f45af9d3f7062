"""How a journey step ends besides passing."""

TITLE = "Orvath4 Part11"
# The main window's title: the program title and its version text, then " - " and
# the open name ("Orvath") once the table is on display.
MAIN_TITLE = r"^Orvath4 Part11( [0-9][0-9.]*)?( - Orvath)?$"


class Skip(Exception):
    """This machine cannot run the step (the text says what it lacks); never a
    fault of the program, which is a Fail."""


class Fail(Exception):
    """A check found the program or its files wrong."""


def check(cond, what):
    if not cond:
        raise Fail(what)

# The run's own application part of the key (18 bytes), written into the settings.
KEY_PART = "Sm91cm5leUtleVBhcnQxMTEx"
