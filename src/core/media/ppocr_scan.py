#!/usr/bin/env python3
# -*- coding: utf-8 -*-
"""Recognise the lines of text in one image and print them as one JSON object.

usage: ppocr_scan.py <image_path> <model_dir>

Prints {"texts": [...], "items": [{"text": ..., "quad": [[x, y] x 4]}]} in
reading order, {"texts": []} when nothing is found, or {"error": ...} with a
non-zero exit status.
"""
import json
import os
import sys

os.environ.setdefault("PYTHONUTF8", "1")
os.environ.setdefault("PYTHONIOENCODING", "utf-8")
try:
    sys.stdout.reconfigure(encoding="utf-8", errors="strict")
except Exception:
    pass

MODEL_FILES = (
    "ch_PP-OCRv4_det_infer.onnx",
    "ch_PP-OCRv4_rec_infer.onnx",
    "ch_ppocr_mobile_v2.0_cls_infer.onnx",
    "ppocr_keys_v1.txt",
)


def emit(payload, status):
    data = json.dumps(payload, ensure_ascii=False).encode("utf-8") + b"\n"
    stream = getattr(sys.stdout, "buffer", None)
    if stream is not None:
        stream.write(data)
        stream.flush()
    else:
        sys.stdout.write(data.decode("utf-8"))
        sys.stdout.flush()
    sys.exit(status)


def fail(message, status=1):
    emit({"error": message}, status)


def read_dictionary(path):
    with open(path, "rb") as handle:
        raw = handle.read()
    text = None
    for encoding in ("utf-8-sig", "utf-8", "gb18030"):
        try:
            text = raw.decode(encoding)
            break
        except UnicodeDecodeError:
            continue
    if text is None:
        text = raw.decode("utf-8", errors="replace")
    entries = []
    for line in text.split("\n"):
        entry = line.strip("\r\n")
        if entry:
            entries.append(entry)
    return entries


def create_engine(engine_class, det_path, rec_path, cls_path, keys_path, keys):
    forms = (
        {"character_dict": keys},
        {"rec_keys_path": keys_path},
        {"character_dict_path": keys_path},
        {},
    )
    for extra in forms:
        try:
            return engine_class(
                det_model_path=det_path,
                rec_model_path=rec_path,
                cls_model_path=cls_path,
                **extra,
            )
        except TypeError:
            continue
    return None


def box_points(box):
    if hasattr(box, "tolist"):
        box = box.tolist()
    if not isinstance(box, (list, tuple)):
        return []
    points = []
    for entry in box:
        if hasattr(entry, "tolist"):
            entry = entry.tolist()
        if isinstance(entry, (list, tuple)) and len(entry) >= 2:
            points.append((float(entry[0]), float(entry[1])))
    return points


def quad_of(points):
    if len(points) >= 4:
        corners = points[:4]
    elif len(points) == 3:
        corners = [points[0], points[1], points[2], points[2]]
    elif len(points) == 2:
        corners = [points[0], points[1], points[1], points[0]]
    elif len(points) == 1:
        corners = [points[0]] * 4
    else:
        corners = [(0.0, 0.0)] * 4
    return [[round(x, 2), round(y, 2)] for x, y in corners]


def reading_key(points):
    if not points:
        return (0.0, 0.0)
    mean_y = sum(y for _, y in points) / len(points)
    return (mean_y, min(x for x, _ in points))


def main(argv):
    if len(argv) < 3:
        fail("usage: ppocr_scan.py <image_path> <model_dir>", 2)
    image_path = os.path.expanduser(argv[1])
    model_dir = os.path.expanduser(argv[2])
    if not os.path.isfile(image_path):
        fail("image not found: " + image_path)
    model_paths = [os.path.join(model_dir, name) for name in MODEL_FILES]
    for path in model_paths:
        if not os.path.isfile(path):
            fail("missing model file: " + path)
    try:
        from rapidocr_onnxruntime import RapidOCR
    except Exception as error:
        fail("rapidocr_onnxruntime not importable: " + str(error))

    det_path, rec_path, cls_path, keys_path = model_paths
    keys = read_dictionary(keys_path)
    engine = create_engine(RapidOCR, det_path, rec_path, cls_path, keys_path, keys)
    if engine is None:
        fail("failed to initialize RapidOCR")

    rows, _elapsed = engine(str(image_path))
    if not rows:
        emit({"texts": []}, 0)

    kept = []
    for row in rows:
        if len(row) < 2:
            continue
        box, text = row[0], row[1]
        if text is None:
            continue
        text = str(text).strip()
        if not text:
            continue
        points = box_points(box)
        kept.append((reading_key(points), text, quad_of(points)))
    kept.sort(key=lambda entry: entry[0])
    emit(
        {
            "texts": [text for _, text, _ in kept],
            "items": [{"text": text, "quad": quad} for _, text, quad in kept],
        },
        0,
    )


if __name__ == "__main__":
    main(sys.argv)
