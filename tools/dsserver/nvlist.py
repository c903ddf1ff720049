"""The name=value text of messages 22 and 23: pairs separated by ";" outside
double quotes, an optional leading token without "=" as header, values with
one pair of surrounding quotes removed."""


def split_pairs(text):
    out, cur, quoted = [], [], False
    for c in text:
        if c == '"':
            quoted = not quoted
        if c == ";" and not quoted:
            out.append("".join(cur))
            cur = []
        else:
            cur.append(c)
    out.append("".join(cur))
    return [t for t in (s.strip() for s in out) if t]


def unquote(value):
    if len(value) >= 2 and value[0] == '"' and value[-1] == '"':
        return value[1:-1]
    return value


def parse_list(text):
    """Items of a name=value text in order (the header, if any, as "")."""
    items = {}
    for i, pair in enumerate(split_pairs(text)):
        name, eq, value = pair.partition("=")
        if not eq:
            if i == 0:
                items[""] = pair
            continue
        items[name.strip()] = unquote(value)
    return items


def make_list(items):
    """Text of a dict; values holding ";" or blanks are quoted."""
    parts = []
    for k, v in items.items():
        v = str(v)
        parts.append('%s=%s' % (k, '"%s"' % v if (";" in v or " " in v) else v))
    return ";".join(parts)
