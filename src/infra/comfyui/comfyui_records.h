// The records the ComfyUI server sends back that the client reads as
// records: the answer to a submitted prompt, to an uploaded image, and one
// output image of a history entry. Each is decoded by key or, as an array,
// by position; other keys of the server's answer are skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "infra/json/record.h"

namespace vantro::infra::comfyui {

struct PromptResponse {
    std::string prompt_id;

    static const json::RecordDescriptor<PromptResponse>& descriptor();
    bool operator==(const PromptResponse&) const = default;
};

// Where ComfyUI stored an uploaded file: its name, the sub-folder of its input
// folder (often empty) and the storage kind.
struct UploadImageResponse {
    std::string name;
    std::string subfolder;
    std::string type;

    static const json::RecordDescriptor<UploadImageResponse>& descriptor();
    bool operator==(const UploadImageResponse&) const = default;
};

// One output image as ComfyUI lists it; `type` is its storage kind ("output", "temp").
struct OutputImageDescriptor {
    std::string filename;
    std::string subfolder;
    std::string type;

    static const json::RecordDescriptor<OutputImageDescriptor>& descriptor();
    bool operator==(const OutputImageDescriptor&) const = default;
};

// An image of a finished prompt: the node that listed it and its position in
// that node's "images" array (elements that were skipped count too).
struct HistoryOutputImage {
    std::string node_id;
    OutputImageDescriptor image;
    std::uint64_t index = 0;

    bool operator==(const HistoryOutputImage&) const = default;
};

// A prompt in the server's queue and the client id it was posted with, if any.
struct QueuedPrompt {
    std::string prompt_id;
    std::optional<std::string> client_id;

    bool operator==(const QueuedPrompt&) const = default;
};

// The server's queue: the prompt being run (at most one) and those waiting.
struct PromptQueue {
    std::vector<QueuedPrompt> running;
    std::vector<QueuedPrompt> pending;

    bool operator==(const PromptQueue&) const = default;
};

}  // namespace vantro::infra::comfyui
