// The files a task has given their final names, kept with the task itself so
// that a run of the same task after a crash tells its own files from anyone
// else's: a run killed after its file appeared under its final name, and
// before its outcome was written, must not publish a second copy beside it.
//
// Before a staged file is given a name, the task's input records the name
// and the file's identity (device and inode, which a link or rename keeps,
// with its size and modification time: a file system may give a deleted
// file's inode number to the next file made, so the number alone can name a
// newcomer).
// A later run takes a file under a recorded name as its own only while it is
// that very file; any other file there is somebody else's and keeps the
// next-free-name rule. Each name is recorded already before anything is
// staged beside it, so a run killed while its file is still staged leaves a
// leftover that a later run of the task knows as its own and removes.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "core/task/task_model.h"
#include "platform/result.h"
#include "platform/staged_file.h"

namespace vantro::core::executor {

using task::JsonValue;

// The reserved input key of the record: desired path -> {path, device, inode,
// size, modifiedNs}. A record kept before the last two were added is judged
// by device and inode alone.
inline constexpr std::string_view kPublishedOutputsKey = "__publishedOutputs";

// Stores the whole record with the task (under kPublishedOutputsKey).
using StorePublished = std::function<Status(const JsonValue& record)>;

class PublishedOutputs {
public:
    // The record the task's input holds; `store` keeps every change. Without
    // `store` nothing is remembered beyond this run.
    PublishedOutputs(const JsonValue& task_input, StorePublished store);

    // The file published for `desired` by an earlier run of this task, when
    // it is still there under the recorded name and is the very same file.
    std::optional<std::filesystem::path> earlier(const std::filesystem::path& desired) const;

    // Records that this run stages a file beside `target` (a desired name,
    // or the input image a result replaces), before it does.
    void will_write(const std::filesystem::path& target);

    // Removes the files that runs of this task cut off by a crash left staged
    // beside the names they recorded (never one a writer of this process
    // still holds); how many.
    std::size_t remove_staged_leftovers() const;

    // Gives the complete staged file the first free name of the sequence of
    // numbered_output_name inside `folder`, atomically, and returns it; each
    // name is recorded with the file's identity before the file takes it.
    Result<std::filesystem::path> publish(platform::StagedFile& file, const std::filesystem::path& folder,
                                          std::string_view name);

private:
    Status store() const;
    Status remember(const std::filesystem::path& desired, const std::filesystem::path& path, const struct stat& file);

    JsonValue record_;
    StorePublished store_;
};

}  // namespace vantro::core::executor
