#pragma once

// Running the queued jobs against the service, one after another, retried with a growing delay.

#include <cstdint>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "src/drive/engine/api.hpp"
#include "src/drive/engine/engine_steps.hpp"
#include "src/drive/engine/job_store.hpp"

namespace quorvel::drive {

inline constexpr int64_t kJobsPerPass = 25;
inline constexpr uint32_t kJobAttemptLimit = 11;  // the 12th failure gives up

// The wait after the n-th failed attempt (n >= 1): 2 s, doubling, at most 600 s.
int64_t drive_job_retry_delay_ms(uint32_t failures);
// A refusal that no retry can change.
bool drive_job_final_code(std::string_view code);

// Runs one job; success means the job is done.
boost::asio::awaitable<DriveResult<void>> drive_engine_run_job(Engine& engine, const DriveJob& job);

// The service answered: clears `offline`, and the jobs an outage or a lost session held back are due at once
// with their attempts cleared.
void drive_engine_service_answered(DriveEngineShared& shared, EngineLoopState& loop);

}  // namespace quorvel::drive
