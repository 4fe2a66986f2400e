"""What a key of pyproject.toml is declared with (`Key`: its name, the kind
of value it takes, its description, default and checks), the kinds of
value, and the checking of a table's values against its keys'
declarations. The declarations themselves are in setting_keys.py."""
import copy

from ..one_line import line_fault


class Kind:
    """A kind of value: its name as a refusal and the reference say it
    ("a list of strings"), and whether a TOML value is of it."""

    def __init__(self, name, holds):
        self.name = name
        self.holds = holds


def strings_in(value):
    return all(isinstance(item, str) for item in value)


STRING = Kind("a string", lambda value: isinstance(value, str))
STRINGS = Kind("a list of strings", lambda value: isinstance(value, list) and strings_in(value))
BOOLEAN = Kind("true or false", lambda value: isinstance(value, bool))
WHOLE_NUMBER = Kind("a whole number", lambda value: isinstance(value, int) and not isinstance(value, bool))
BOOLEAN_OR_PATH = Kind("true, false or a path", lambda value: isinstance(value, (bool, str)))
STRING_TABLE = Kind("a table of strings", lambda value: isinstance(value, dict) and strings_in(value.values()))
STRING_OR_TABLE = Kind("a string or a table", lambda value: isinstance(value, (str, dict)))
TABLES = Kind("a list of tables", lambda value: isinstance(value, list) and all(
    isinstance(item, dict) for item in value))


class Key:
    """One key of a table: `name`, the `kind` of value it takes, its
    one-line `description` (the settings reference shows it), the value
    it has when not given (`default`; None where its use derives it), and
    its checks, each giving the refusal's text after the key's name or
    None: `check(value)`, `item_check(item)` for each item of a list;
    `fields`, the keys of each table of a list of tables; `missing`, the
    refusal's text when a required key is not given; `wrong`, the text
    when the value is of another kind (default: "must be KIND")."""

    def __init__(self, name, kind, description, default=None, check=None, item_check=None, fields=(),
                 missing=None, wrong=None):
        self.name, self.kind, self.description, self.default = name, kind, description, default
        self.check, self.item_check, self.fields = check, item_check, {field.name: field for field in fields}
        self.missing, self.wrong = missing, wrong


def declared(*keys):
    """{name: Key} of keys, in their order."""
    return {key.name: key for key in keys}


def quoted(fault, form):
    """A check from fault(value) (the fault's text, or None): `form` with
    the quoted value and the fault, such as '"%s" is no DLL: %s'."""
    def check(value):
        text = fault(value)
        return None if text is None else form % (value, text)
    return check


def texts_of(key, value):
    """The strings of a value that become lines of the files made of it,
    as (label, text): the string, a list's, a table of strings' values
    with their labels (None for the others)."""
    if isinstance(value, str):
        return [(None, value)]
    if isinstance(value, list):
        return [(None, item) for item in value if isinstance(item, str)]
    return list(value.items()) if key.kind is STRING_TABLE else []


def check_value(key, value, where, refuse):
    """Refuses `value` of `key` unless it is of its kind, on one line, and
    passes its checks; `where` names the key in a refusal, refuse(where,
    text)."""
    if not key.kind.holds(value):
        refuse(where, key.wrong or "must be %s" % key.kind.name)
    for label, text in texts_of(key, value):
        fault = line_fault(text)
        if fault:
            refuse("%s %s" % (where, label) if label else where, fault)
    for item in value if key.item_check else ():
        fault = key.item_check(item)
        if fault:
            refuse(where, fault)
    for number, table in enumerate(value if key.fields else (), 1):
        check_table(table, key.fields, "%s, table %d," % (where, number), refuse, strict=True)
    fault = key.check(value) if key.check else None
    if fault:
        refuse(where, fault)


def check_table(table, keys, where, refuse, strict):
    """Checks each value of `table` that `keys` declares, and that each
    required key is there; with `strict`, refuses a key not declared."""
    for name, value in table.items():
        if name in keys:
            check_value(keys[name], value, "%s %s" % (where, name), refuse)
        elif strict:
            refuse("%s %s" % (where, name), "is not a key of the table; its keys are %s" % ", ".join(keys))
    for key in keys.values():
        if key.missing and key.name not in table:
            refuse("%s %s" % (where, key.name), key.missing)


def value_of(table, key):
    """The value of `key` (a Key) in a checked table, else its default."""
    return table[key.name] if key.name in table else copy.deepcopy(key.default)
