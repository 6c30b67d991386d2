// The RapidOCR package cannot be installed on these machines: a stand-in of
// the same name on the interpreter's path answers like the real one, and
// empty model files stand where the runtime keeps the PP-OCRv4 models.
//
// The stand-in reads its answer from the file named by STANDIN_ROWS
// ({"rows": [...]} as the recogniser returns them, "arrays": true to hand
// the boxes as array objects, "crash": true to fail while running), accepts
// the dictionary keywords listed in STANDIN_ACCEPTS (default
// "character_dict"), and writes which constructor form it got to the file
// named by STANDIN_LOG.
#pragma once

#include <filesystem>
#include <fstream>
#include <string_view>

namespace vantro::testing {

inline constexpr std::string_view kRapidOcrStandIn = R"PY(import json, os

class _Array:
    def __init__(self, value):
        self._value = value
    def tolist(self):
        return self._value

class RapidOCR:
    def __init__(self, det_model_path, rec_model_path, cls_model_path, **keywords):
        accepted = os.environ.get("STANDIN_ACCEPTS", "character_dict").split(",")
        for key in keywords:
            if key not in accepted:
                raise TypeError("unexpected keyword argument " + key)
        form = next(iter(keywords), "none")
        keys = keywords.get("character_dict")
        with open(os.environ["STANDIN_LOG"], "w", encoding="utf-8") as log:
            json.dump({"form": form, "keys": keys}, log, ensure_ascii=False)

    def __call__(self, image_path):
        with open(os.environ["STANDIN_ROWS"], encoding="utf-8") as handle:
            spec = json.load(handle)
        if spec.get("crash"):
            raise RuntimeError("the model failed on " + image_path)
        rows = spec.get("rows")
        if spec.get("arrays"):
            rows = [[_Array(row[0])] + row[1:] for row in rows]
        return rows, [0.01]
)PY";

// The package `rapidocr_onnxruntime` in `folder`, an entry for PYTHONPATH.
inline void write_rapidocr_standin(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder / "rapidocr_onnxruntime");
    std::ofstream(folder / "rapidocr_onnxruntime/__init__.py") << kRapidOcrStandIn;
}

// `<env>/bin/python3`, Debian's interpreter as a virtual environment's (a
// link beside a pyvenv.cfg): it sees the standard library and PYTHONPATH, but
// none of the packages installed on the machine, a RapidOCR among them.
// Returns the interpreter's path.
inline std::filesystem::path isolated_python(const std::filesystem::path& env) {
    std::filesystem::create_directories(env / "bin");
    std::filesystem::create_symlink("/usr/bin/python3", env / "bin/python3");
    std::ofstream(env / "pyvenv.cfg") << "home = /usr/bin\ninclude-system-site-packages = false\nversion = 3\n";
    return env / "bin/python3";
}

// The model folder under `runtime_root` with its four files; the dictionary
// starts with a byte-order mark and holds empty lines and a line of one
// space. Returns the folder.
inline std::filesystem::path write_ppocr_models(const std::filesystem::path& runtime_root) {
    const auto models = runtime_root / "comfyui/models/ocr/ppocrv4";
    std::filesystem::create_directories(models);
    for (const char* name : {"ch_PP-OCRv4_det_infer.onnx", "ch_PP-OCRv4_rec_infer.onnx", "ch_ppocr_mobile_v2.0_cls_infer.onnx"})
        std::ofstream(models / name) << "onnx";
    std::ofstream(models / "ppocr_keys_v1.txt") << "\xEF\xBB\xBF" "甲\n乙\r\n \n\n丙";
    return models;
}

}  // namespace vantro::testing
