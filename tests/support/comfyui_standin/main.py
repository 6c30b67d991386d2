"""A stand-in for ComfyUI's main.py, for the runtime tests.

It takes the command line the launcher builds, answers --help with the
options a given ComfyUI version offers, and serves the endpoints the runtime
and the client read on the given port, in the shapes a real server sends.
How it behaves comes from standin-behaviour.json beside it, read at every
start, so a test can change it between restarts:

  mode: "serve" (default), "exit" (exit at once with exit_code),
        "hang" (listen but never answer), "crash_after" (serve, then exit
        with exit_code after crash_after_ms)
  start_delay_ms: time before listening (a slow start)
  help_flags: lines added to the --help text (manager options)
  system_stats_status: status of GET /system_stats (default 200)

Custom nodes load at start as ComfyUI loads them: every folder under
custom_nodes beside this file (but __pycache__ and names ending in
".disabled") is imported as a package from its __init__.py, under the
folder's name, and the keys of its NODE_CLASS_MAPPINGS join /object_info. An
import that raises prints the traceback and "Cannot import <folder path>
module for custom nodes: <error>" to standard error and leaves the node's
classes out.

Started with --enable-manager (the option the launcher passes when --help
offers it), it answers POST /v2/customnode/import_fail_info_bulk, whose body
is {"cnr_list": [...]}, with every import failure of this start, whatever
the names asked (a failed node registered no classes, so nothing maps the
asked names to it):
  {"<folder>": {"path": "<folder path>", "error": "<Type: message>",
                "traceback": "<the printed traceback>"}, ...}
({} when every node loaded; 400 when the body is not such an object).
Without the option the route does not exist, and a POST there, as to any
path the server does not route, gets 405 from the front end's static route.

Every start appends one JSON line to standin-runs.jsonl beside it: the pid,
the arguments, the working folder and the environment, so tests can assert
on what the launcher passed and check that no process is left behind.
"""
import argparse
import importlib.util
import json
import os
import socket
import sys
import threading
import time
import traceback
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))


def load_behaviour():
    try:
        with open(os.path.join(HERE, "standin-behaviour.json"), encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {}


def record_run():
    entry = {"pid": os.getpid(), "argv": sys.argv[1:], "cwd": os.getcwd(), "env": dict(os.environ),
             "executable": sys.executable}
    with open(os.path.join(HERE, "standin-runs.jsonl"), "a", encoding="utf-8") as handle:
        handle.write(json.dumps(entry) + "\n")


def parser_for(behaviour):
    parser = argparse.ArgumentParser(prog="main.py")
    parser.add_argument("--listen", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8188)
    parser.add_argument("--cpu", action="store_true")
    for flag in behaviour.get("help_flags", []):
        parser.add_argument(flag.split()[0], action="store_true", help="manager option")
    return parser


OBJECT_INFO = {
    "LoadImage": {"input": {"required": {"image": [["example.png"], {"image_upload": True}]}},
                  "input_order": {"required": ["image"]}, "output": ["IMAGE", "MASK"],
                  "output_is_list": [False, False], "output_name": ["IMAGE", "MASK"], "name": "LoadImage",
                  "display_name": "Load Image", "description": "", "python_module": "nodes",
                  "category": "image", "output_node": False},
    "ImageInvert": {"input": {"required": {"image": ["IMAGE"]}}, "input_order": {"required": ["image"]},
                    "output": ["IMAGE"], "output_is_list": [False], "output_name": ["IMAGE"],
                    "name": "ImageInvert", "display_name": "Invert Image", "description": "",
                    "python_module": "nodes", "category": "image", "output_node": False},
    "SaveImage": {"input": {"required": {"images": ["IMAGE"], "filename_prefix": ["STRING", {"default": "ComfyUI"}]}},
                  "input_order": {"required": ["images", "filename_prefix"]}, "output": [], "output_is_list": [],
                  "output_name": [], "name": "SaveImage", "display_name": "Save Image", "description": "",
                  "python_module": "nodes", "category": "image", "output_node": True},
}


def node_info(folder, name, node_class, display_names):
    def attribute(key, default):
        try:
            return getattr(node_class, key, default)
        except Exception:
            return default
    try:
        inputs = node_class.INPUT_TYPES()
    except Exception:
        inputs = {"required": {}}
    outputs = list(attribute("RETURN_TYPES", ()))
    return {"input": inputs, "input_order": {kind: list(values) for kind, values in inputs.items()},
            "output": outputs, "output_is_list": [False] * len(outputs),
            "output_name": list(attribute("RETURN_NAMES", outputs)), "name": name,
            "display_name": display_names.get(name, name), "description": attribute("DESCRIPTION", ""),
            "python_module": "custom_nodes." + folder, "category": attribute("CATEGORY", "sd"),
            "output_node": bool(attribute("OUTPUT_NODE", False))}


def load_custom_nodes():
    """Imports each node folder; returns the classes they add and the failures, by folder."""
    classes, failures = {}, {}
    root = os.path.join(HERE, "custom_nodes")
    if not os.path.isdir(root):
        return classes, failures
    for folder in sorted(os.listdir(root)):
        path = os.path.join(root, folder)
        if not os.path.isdir(path) or folder == "__pycache__" or folder.endswith(".disabled"):
            continue
        try:
            spec = importlib.util.spec_from_file_location(folder, os.path.join(path, "__init__.py"),
                                                          submodule_search_locations=[path])
            module = importlib.util.module_from_spec(spec)
            sys.modules[folder] = module
            spec.loader.exec_module(module)
        except Exception as error:
            sys.modules.pop(folder, None)
            text = traceback.format_exc()
            sys.stderr.write(text)
            sys.stderr.write("Cannot import %s module for custom nodes: %s\n" % (path, error))
            sys.stderr.flush()
            failures[folder] = {"path": path, "error": "%s: %s" % (type(error).__name__, error), "traceback": text}
            continue
        mappings = getattr(module, "NODE_CLASS_MAPPINGS", None)
        if not isinstance(mappings, dict):
            sys.stderr.write("Skip %s module for custom nodes due to the lack of NODE_CLASS_MAPPINGS.\n" % path)
            continue
        display_names = getattr(module, "NODE_DISPLAY_NAME_MAPPINGS", None) or {}
        for name, node_class in mappings.items():
            classes[name] = node_info(folder, name, node_class, display_names)
    return classes, failures


def make_handler(behaviour, object_info, import_failures, manager):
    class Handler(BaseHTTPRequestHandler):
        def log_message(self, format, *args):
            sys.stderr.write("standin: " + (format % args) + "\n")

        def send_json(self, status, value):
            body = json.dumps(value).encode("utf-8")
            self.send_response(status)
            self.send_header("Content-Type", "application/json; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def origin_refused(self):
            origin = self.headers.get("Origin")
            if origin is None:
                return False
            host = self.headers.get("Host", "")
            return origin.split("://", 1)[-1] != host

        def do_GET(self):
            if self.origin_refused():
                self.send_json(403, {})
                return
            path = self.path.split("?", 1)[0]
            if path == "/system_stats":
                stats = {"system": {"os": "posix", "ram_total": 1, "ram_free": 1, "comfyui_version": "0.3.64",
                                    "python_version": sys.version, "pytorch_version": "2.5.1",
                                    "embedded_python": False, "argv": sys.argv},
                         "devices": [{"name": "cpu", "type": "cpu", "index": None, "vram_total": 0,
                                      "vram_free": 0, "torch_vram_total": 0, "torch_vram_free": 0}]}
                self.send_json(int(behaviour.get("system_stats_status", 200)), stats)
            elif path == "/object_info":
                self.send_json(200, object_info)
            elif path == "/queue":
                self.send_json(200, {"queue_running": [], "queue_pending": []})
            elif path.startswith("/history/"):
                self.send_json(200, {})
            else:
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()

        def do_POST(self):
            if self.origin_refused():
                self.send_json(403, {})
                return
            length = int(self.headers.get("Content-Length", "0") or "0")
            body = self.rfile.read(length) if length > 0 else b""
            path = self.path.split("?", 1)[0]
            if path == "/v2/customnode/import_fail_info_bulk" and manager:
                try:
                    asked = json.loads(body.decode("utf-8"))
                    if not isinstance(asked, dict):
                        raise ValueError("not an object")
                except ValueError:
                    self.send_plain(400, "invalid request body")
                    return
                self.send_json(200, import_failures)
            else:
                # The front end's static route takes every other path, and it answers only GET and HEAD.
                self.send_plain(405, "405: Method Not Allowed", {"Allow": "GET,HEAD"})

        def send_plain(self, status, text, headers=None):
            body = text.encode("utf-8")
            self.send_response(status)
            self.send_header("Content-Type", "text/plain; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            for name, value in (headers or {}).items():
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(body)

    return Handler


def main():
    behaviour = load_behaviour()
    parser = parser_for(behaviour)
    args = parser.parse_args()  # --help prints and exits here; unknown flags exit 2
    record_run()
    mode = behaviour.get("mode", "serve")
    print("standin ComfyUI starting (mode=%s, port=%d)" % (mode, args.port), flush=True)
    if mode == "exit":
        sys.stderr.write("standin: exiting at once as told\n")
        sys.exit(int(behaviour.get("exit_code", 1)))
    time.sleep(int(behaviour.get("start_delay_ms", 0)) / 1000.0)
    if mode == "hang":
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((args.listen, args.port))
        listener.listen(64)
        while True:
            time.sleep(3600)
    custom_classes, import_failures = load_custom_nodes()
    object_info = dict(OBJECT_INFO)
    object_info.update(custom_classes)
    manager = bool(getattr(args, "enable_manager", False))
    ThreadingHTTPServer.allow_reuse_address = True
    ThreadingHTTPServer.daemon_threads = True
    server = ThreadingHTTPServer((args.listen, args.port),
                                 make_handler(behaviour, object_info, import_failures, manager))
    if mode == "crash_after":
        def crash():
            time.sleep(int(behaviour.get("crash_after_ms", 500)) / 1000.0)
            os._exit(int(behaviour.get("exit_code", 1)))
        threading.Thread(target=crash, daemon=True).start()
    print("To see the GUI go to: http://%s:%d" % (args.listen, args.port), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
