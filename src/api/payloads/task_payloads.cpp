/*
 * Binds the JSON keys of the task requests, and of the file entry in the replies of the file
 * checks, to the members of their structs. Each descriptor() builds its table once in a
 * function-local static and returns the same reference on later calls. Unsigned sizes and counts
 * in requests also pass a type name for error texts. The optional rows here are never Defaulted,
 * so an array must hold a place for each of them, with null where there is no value.
 */
#include "api/payloads/task_payloads.h"

namespace vantro::api {

using infra::json::field;
using infra::json::Presence;

namespace {
// Sizes and counts are unsigned 64-bit; errors name them "usize".
constexpr std::string_view kSize = "usize";
}  // namespace

const RecordDescriptor<GetTaskPayload>& GetTaskPayload::descriptor() {
    static const RecordDescriptor<GetTaskPayload> d{"GetTaskPayload", {field("taskId", &GetTaskPayload::task_id)}};
    return d;
}

// Serves both cancel_task and retry_task, so a key added here changes both commands. It equals the
// record of get_task in shape but is a type of its own.
const RecordDescriptor<TaskActionPayload>& TaskActionPayload::descriptor() {
    static const RecordDescriptor<TaskActionPayload> d{"TaskActionPayload",
                                                       {field("taskId", &TaskActionPayload::task_id)}};
    return d;
}

// Presence::Required is spelled out for offset and limit only because the type name comes after it
// in the argument list. The two time bounds are signed 64-bit and so don't carry the "usize" name.
// A first page without filters reads in array form as [0, 20, null, null, null, null]; [0, 20]
// alone is refused.
const RecordDescriptor<ListTasksPagePayload>& ListTasksPagePayload::descriptor() {
    using P = ListTasksPagePayload;
    static const RecordDescriptor<P> d{"ListTasksPagePayload",
                                       {
                                           field("offset", &P::offset, Presence::Required, kSize),
                                           field("limit", &P::limit, Presence::Required, kSize),
                                           field("statusFilter", &P::status_filter, Presence::Optional),
                                           field("createdFromMs", &P::created_from_ms, Presence::Optional),
                                           field("createdToMs", &P::created_to_ms, Presence::Optional),
                                           field("fileQuery", &P::file_query, Presence::Optional),
                                       }};
    return d;
}

const RecordDescriptor<ListTasksRecentPayload>& ListTasksRecentPayload::descriptor() {
    static const RecordDescriptor<ListTasksRecentPayload> d{
        "ListTasksRecentPayload", {field("limit", &ListTasksRecentPayload::limit, Presence::Required, kSize)}};
    return d;
}

const RecordDescriptor<ListTaskChildrenPayload>& ListTaskChildrenPayload::descriptor() {
    static const RecordDescriptor<ListTaskChildrenPayload> d{"ListTaskChildrenPayload",
                                                             {field("parentId", &ListTaskChildrenPayload::parent_id)}};
    return d;
}

// input is required although null is a valid value for it: the key must be there, but what it
// holds is not looked at here. accessToken is the other way round, since a missing one is accepted
// in object form and leaves the optional empty.
const RecordDescriptor<CreateTaskPayload>& CreateTaskPayload::descriptor() {
    using P = CreateTaskPayload;
    static const RecordDescriptor<P> d{"CreateTaskPayload",
                                       {
                                           field("productType", &P::product_type),
                                           field("input", &P::input),
                                           field("accessToken", &P::access_token, Presence::Optional),
                                       }};
    return d;
}

// inputs must be an array, with elements of any kind, while accessToken is given once for the
// whole group. In array form the inputs are nested, as in ["t", [1, 2], null] for two children and
// no token.
const RecordDescriptor<CreateTaskGroupPayload>& CreateTaskGroupPayload::descriptor() {
    using P = CreateTaskGroupPayload;
    static const RecordDescriptor<P> d{"CreateTaskGroupPayload",
                                       {
                                           field("productType", &P::product_type),
                                           field("inputs", &P::inputs),
                                           field("accessToken", &P::access_token, Presence::Optional),
                                       }};
    return d;
}

// fileExt keeps three cases apart: no value, an empty list and a filled list. Null or a missing
// key gives an empty optional, whereas [] gives an optional that holds an empty vector, so
// handlers must not treat has_value() as "has extensions". maxFileSize is read as a double, hence
// no "usize" name.
const RecordDescriptor<ScanTaskFilesInDirectoryPayload>& ScanTaskFilesInDirectoryPayload::descriptor() {
    using P = ScanTaskFilesInDirectoryPayload;
    static const RecordDescriptor<P> d{"ScanTaskFilesInDirectoryPayload",
                                       {
                                           field("directoryPath", &P::directory_path),
                                           field("fileExt", &P::file_ext, Presence::Optional),
                                           field("maxFileSize", &P::max_file_size, Presence::Optional),
                                       }};
    return d;
}

// The same two limits as the directory scan, under the same keys, but the first row is a list of
// paths and not one directory.
const RecordDescriptor<ValidateTaskFilesPayload>& ValidateTaskFilesPayload::descriptor() {
    using P = ValidateTaskFilesPayload;
    static const RecordDescriptor<P> d{"ValidateTaskFilesPayload",
                                       {
                                           field("paths", &P::paths),
                                           field("fileExt", &P::file_ext, Presence::Optional),
                                           field("maxFileSize", &P::max_file_size, Presence::Optional),
                                       }};
    return d;
}

const RecordDescriptor<SyncCloudTasksPagePayload>& SyncCloudTasksPagePayload::descriptor() {
    static const RecordDescriptor<SyncCloudTasksPagePayload> d{
        "SyncCloudTasksPagePayload", {field("localTaskIds", &SyncCloudTasksPagePayload::local_task_ids)}};
    return d;
}

// Part of a reply, so its rows are written out. The size goes out as an unsigned 64-bit count of
// bytes under sizeBytes.
const RecordDescriptor<TaskFileEntry>& TaskFileEntry::descriptor() {
    static const RecordDescriptor<TaskFileEntry> d{"TaskFileEntry",
                                                   {
                                                       field("path", &TaskFileEntry::path),
                                                       field("sizeBytes", &TaskFileEntry::size_bytes),
                                                   }};
    return d;
}

}  // namespace vantro::api
