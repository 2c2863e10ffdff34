"""The participant document as a data folder holds it, for the tests and
benches that read it from outside the window: the store file's document (or
the mirror's) with the change journal's lines past its generation, each
applied by the page's rule (frontend/src/data/documentChange.ts): per list
the records put and the keys removed; participants new to the list at its
end, replaced ones in place; profiles put first; sessions newest first,
those put before others of the same start time; a line's order, where it
gives one, is the order."""
import json
import os

STORE = "velmora-data.json"
MIRROR = "velmora-mirror.json"
JOURNAL = "velmora-journal.jsonl"


def _key(name, item):
    return item.get("participantId") if name == "zuzuProfiles" else item.get("id")


def _apply_list(name, items, change):
    if not change:
        return items
    put = change.get("put", [])
    by_put = {_key(name, item): item for item in put}
    removed = set(change.get("remove", []))
    if name == "participants":
        out, placed = [], set()
        for item in items:
            key = _key(name, item)
            if key in removed:
                continue
            if key in by_put:
                placed.add(key)
            out.append(by_put.get(key, item))
        out += [item for item in put if _key(name, item) not in placed]
    else:
        out = put + [item for item in items if _key(name, item) not in removed and _key(name, item) not in by_put]
        if name == "zuzuSessions":
            # stable: of equal start times, those put stay first
            out = sorted(out, key=lambda s: str(s.get("startedAt")), reverse=True)
    if change.get("order"):
        by_key = {_key(name, item): item for item in out}
        out = [by_key[key] for key in change["order"]]
    return out


def apply_change(doc, change):
    doc = dict(doc)
    for name in ("participants", "zuzuProfiles", "zuzuSessions"):
        doc[name] = _apply_list(name, doc.get(name, []), change.get(name))
    return doc


def journal_lines(data_dir):
    """The journal's whole lines (a last one cut short by a kill is none)."""
    path = os.path.join(data_dir, JOURNAL)
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return [json.loads(line) for line in text.split("\n")[:-1]]


def saved_document(data_dir, from_mirror=False):
    """The saved document (None without one), or the mirror's with the lines past it."""
    path = os.path.join(data_dir, MIRROR if from_mirror else STORE)
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as f:
        held = json.load(f)
    doc = held.get("velmora-data-v1" if from_mirror else "primary")
    if not isinstance(doc, dict):
        return None
    generation = held.get("velmora-data-generation" if from_mirror else "saveGeneration", 0) or 0
    for line in journal_lines(data_dir):
        if line["generation"] <= generation:
            continue
        if line["generation"] != generation + 1:
            break
        doc = apply_change(doc, line["change"])
        generation += 1
    return doc
