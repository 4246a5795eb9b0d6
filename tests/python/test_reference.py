"""The reference in docs/ and the type stub stay true to the code: every event kind, model change
and command the core knows is documented and typed, and the dicts the module writes have
exactly the keys the stub gives them."""

import ast
import pathlib
import re

import pytest

from plovik_client import Client
from test_docs import scripted_sessions

ROOT = pathlib.Path(__file__).resolve().parents[2]
DOCS = ROOT / "docs"
STUB = ROOT / "src" / "python" / "plovik_client.pyi"


def name_table(header, array):
    """The strings of one `kXxxNames{...}` table of a C++ header."""
    text = (ROOT / header).read_text()
    body = re.search(array + r"\{(.*?)\};", text, re.S)
    assert body, f"{array} not found in {header}"
    return re.findall(r'"([a-z_]+)"', body.group(1))


EVENTS = name_table("src/engine/event.hpp", "kEventTypeNames")
CHANGES = name_table("src/model/model_change.hpp", "kModelChangeNames")
COMMANDS = name_table("src/engine/command.hpp", "kCommandTypeNames")


def test_the_tables_are_whole():
    assert (len(EVENTS), len(CHANGES), len(COMMANDS)) == (19, 13, 28)
    # The command reader and the event writer take their names from these tables.
    assert "kCommandTypeNames" in (ROOT / "src/interchange/command_reader.cpp").read_text()
    assert "event_type_name" in (ROOT / "src/interchange/event_writer.cpp").read_text()
    assert "model_change_name" in (ROOT / "src/interchange/event_writer.cpp").read_text()


def doc(name):
    return (DOCS / name).read_text(encoding="utf-8")


def section(text, heading):
    """The text under a Markdown heading, up to the next heading of the same or a higher level."""
    match = re.search(rf"^(#+) {re.escape(heading)}\s*$", text, re.M)
    assert match, f"no heading {heading!r}"
    level = len(match.group(1))
    end = re.compile(rf"^#{{1,{level}}} ", re.M).search(text, match.end())
    return text[match.end():end.start() if end else len(text)]


# ---------------------------------------------------------------- the stub's shapes

def stub_shapes():
    """Every TypedDict of the stub by name (its keys), and every union alias by name (its members)."""
    shapes, unions = {}, {}
    for node in ast.parse(STUB.read_text(encoding="utf-8")).body:
        if isinstance(node, ast.ClassDef) and any(getattr(b, "id", None) == "TypedDict" for b in node.bases):
            shapes[node.name] = {
                s.target.id: ast.unparse(s.annotation) for s in node.body if isinstance(s, ast.AnnAssign)}
        elif isinstance(node, ast.Assign) and isinstance(node.value, ast.Call) \
                and getattr(node.value.func, "id", None) == "TypedDict":
            fields = node.value.args[1]
            shapes[node.targets[0].id] = {k.value: ast.unparse(v) for k, v in zip(fields.keys, fields.values)}
        elif isinstance(node, ast.AnnAssign) and isinstance(node.value, ast.Subscript) \
                and getattr(node.value.value, "id", None) == "Union":
            members = node.value.slice.elts if isinstance(node.value.slice, ast.Tuple) else [node.value.slice]
            unions[node.target.id] = [ast.unparse(m) for m in members]
    return shapes, unions


SHAPES, UNIONS = stub_shapes()


def tagged(union, tag="type"):
    """The members of a stub union by the Literal value of their tag."""
    out = {}
    for member in UNIONS[union]:
        value = re.fullmatch(r"Literal\['([a-z_]+)'\]", SHAPES[member][tag])
        assert value, f"{member}.{tag} is not a Literal"
        out[value.group(1)] = SHAPES[member]
    return out


@pytest.mark.parametrize("union, names", [("Event", EVENTS), ("ModelChange", CHANGES), ("Command", COMMANDS)],
                         ids=["events", "changes", "commands"])
def test_the_stub_types_every_name_with_a_literal_tag(union, names):
    assert list(tagged(union)) == names


def stub_literal(alias):
    for node in ast.parse(STUB.read_text(encoding="utf-8")).body:
        if isinstance(node, ast.AnnAssign) and getattr(node.target, "id", None) == alias:
            return [e.value for e in node.value.slice.elts]
    raise AssertionError(f"no alias {alias}")


@pytest.mark.parametrize("header, table, alias", [
    ("src/engine/event.hpp", "kSaslFailureReasonNames", "SaslFailureReason"),
    ("src/engine/event.hpp", "kReplySeverityNames", "ReplySeverity"),
    ("src/engine/command.hpp", "kTypingStateNames", "TypingState"),
    ("src/voice/signal.hpp", "kVoiceRoleHostNames", "VoiceRole"),
    ("src/voice/signal.hpp", "kVoiceModeHostNames", "VoiceMode"),
    ("src/voice/signal.hpp", "kMediaKindNames", "MediaKind"),
    ("src/voice/signal.hpp", "kPresenceStateHostNames", "PresenceState"),
    ("src/voice/signal.hpp", "kSwitchStateNames", "SwitchState"),
])
def test_the_stub_spells_every_enumeration_as_the_writers_do(header, table, alias):
    assert stub_literal(alias) == name_table(header, table)


def test_the_stub_and_the_reference_know_every_voice_frame():
    frames = name_table("src/voice/signal.hpp", "kSignalTypeNames")
    assert list(tagged("Signal")) == frames
    body = section(doc("events.md"), "`voice`")
    for name in frames:
        assert f"`{name}`" in body, name


def test_command_shapes_follow_the_methods():
    for name, shape in tagged("Command").items():
        signature = getattr(Client, name).__text_signature__
        params = [p.split("=")[0].strip() for p in signature.strip("()").split(",")][1:]
        assert [k for k in shape if k != "type"] == [p for p in params if p], name


# ---------------------------------------------------------------- the reference names them all

def test_every_event_has_its_section():
    text = doc("events.md")
    for name in EVENTS:
        body = section(text, f"`{name}`")
        assert "```json" in body and f'"type": "{name}"' in body, name
        for field in tagged("Event")[name]:
            assert f"`{field}`" in body or field == "type", (name, field)


def test_every_change_is_listed_with_its_fields_and_an_example():
    body = section(doc("events.md"), "The 13 changes")
    for name, shape in tagged("ModelChange").items():
        row = re.search(rf"^\| `{name}` \|([^\n]*)$", body, re.M)
        assert row, name
        for field in shape:
            assert field == "type" or f"`{field}`" in row.group(1), (name, field)
        assert f'{{"type": "{name}"' in body, name


def test_every_command_has_its_section_with_both_forms():
    text = doc("commands.md")
    for name, shape in tagged("Command").items():
        heading = next(h for h in re.findall(r"^### (.+)$", text, re.M) if f"`{name}`" in h)
        body = section(text, heading)
        assert f"client.{name}(" in body and f'"type": "{name}"' in body, name
        for field in shape:
            assert f'"{field}"' in body, (name, field)


def test_configuration_and_credentials_are_described_field_by_field():
    text = doc("configuration.md")
    for field in SHAPES["Config"]:
        assert f"| `{field}` |" in section(text, "`Client.from_config(config)`"), field
        assert f"| `{field}` |" in section(text, "The constructor"), field
    creds = section(text, "Credentials")
    for member in UNIONS["Credentials"]:
        shape = SHAPES[member]
        mechanism = re.fullmatch(r"Literal\['(\w+)'\]", shape["mechanism"]).group(1)
        assert f'`"{mechanism}"`' in creds
        for field in shape:
            assert f"`{field}`" in creds, (member, field)


def test_every_model_record_is_described_key_by_key():
    text = doc("model.md")
    records = {"Model": "Top level", "Me": "`Me`", "Channel": "`Channel`", "Conversation": "`Conversation`",
               "Person": "`Person`", "WhoisRecord": "`WhoisRecord`", "MessageLog": "`MessageLog`",
               "Message": "`Message`"}
    for record, heading in records.items():
        body = section(text, heading)
        for key in SHAPES[record]:
            assert re.search(rf"^\|[^|\n]*`{key}`[^|\n]*\|", body, re.M), (record, key)
    kinds = section(text, "`MessageKind`")
    for name in tagged("MessageKind"):
        assert f"`{name}`" in kinds
    assert "## Limits" in text


def test_the_index_links_every_page():
    index = doc("README.md")
    for page in sorted(p.name for p in DOCS.glob("*.md") if p.name != "README.md"):
        assert f"({page})" in index, page


# ---------------------------------------------------------------- what the module writes

def every_event():
    """All 19 event kinds and 13 changes, and a model holding every kind of record."""
    events, models = scripted_sessions()
    return events, models[-1]


@pytest.fixture(scope="module")
def written():
    return every_event()


def keys_match(value, shape_name, path):
    """The dict's keys are the stub shape's, recursively through the records the shape names."""
    shape = SHAPES[shape_name]
    assert list(value) == list(shape), path
    for key, annotation in shape.items():
        inner = value[key]
        record = re.fullmatch(r"(\w+)( \| None)?", annotation)
        if record and record.group(1) in SHAPES and inner is not None:
            keys_match(inner, record.group(1), f"{path}.{key}")
        elif record and record.group(1) in UNIONS and inner is not None:
            keys_match(inner, tagged_member(record.group(1), inner), f"{path}.{key}")
        elif (m := re.fullmatch(r"(?:list|dict)\[(?:str, )?(\w+)\]", annotation)) and m.group(1) in SHAPES:
            for i, item in enumerate(inner.values() if isinstance(inner, dict) else inner):
                keys_match(item, m.group(1), f"{path}.{key}[{i}]")
        elif (m := re.fullmatch(r"list\[(\w+)\]", annotation)) and m.group(1) in UNIONS:
            for i, item in enumerate(inner):
                keys_match(item, tagged_member(m.group(1), item), f"{path}.{key}[{i}]")


def tagged_member(union, value):
    for member in UNIONS[union]:
        if SHAPES[member]["type"] == f"Literal['{value['type']}']":
            return member
    raise AssertionError(f"{union} has no member for {value['type']!r}")


def test_the_scenario_reaches_every_event_and_change(written):
    events, _ = written
    assert {e["type"] for e in events} == set(EVENTS)
    assert {e["change"]["type"] for e in events if e["type"] == "model_changed"} == set(CHANGES)


def test_events_carry_exactly_the_stub_keys(written):
    events, _ = written
    for event in events:
        keys_match(event, tagged_member("Event", event), event["type"])


def test_the_model_carries_exactly_the_stub_keys(written):
    _, model = written
    assert model["channels"] and model["conversations"] and model["people"] and model["whois"]
    keys_match(model, "Model", "model")
