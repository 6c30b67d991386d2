// The task model of the product's own rules. The record and its words live
// with the database, which stores them; the rules over them live here.
#pragma once

#include "infra/db/task_record.h"

namespace vantro::core::task {

using infra::db::ExecutorType;
using infra::db::Task;
using infra::db::TaskGroupResult;
using infra::db::TaskPage;
using infra::db::TaskRole;
using infra::db::TaskStatus;
using infra::db::TaskSummaryCounts;

}  // namespace vantro::core::task
