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

Every start appends one JSON line to standin-runs.jsonl beside it: the pid,
the arguments, the working folder and the environment, so tests can assert
on what the launcher passed and check that no process is left behind.
"""
import argparse
import json
import os
import socket
import sys
import threading
import time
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


def make_handler(behaviour):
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
                self.send_json(200, OBJECT_INFO)
            elif path == "/queue":
                self.send_json(200, {"queue_running": [], "queue_pending": []})
            elif path.startswith("/history/"):
                self.send_json(200, {})
            else:
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()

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
    ThreadingHTTPServer.allow_reuse_address = True
    ThreadingHTTPServer.daemon_threads = True
    server = ThreadingHTTPServer((args.listen, args.port), make_handler(behaviour))
    if mode == "crash_after":
        def crash():
            time.sleep(int(behaviour.get("crash_after_ms", 500)) / 1000.0)
            os._exit(int(behaviour.get("exit_code", 1)))
        threading.Thread(target=crash, daemon=True).start()
    print("To see the GUI go to: http://%s:%d" % (args.listen, args.port), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
