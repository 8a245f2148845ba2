// The engine's task stopping with local work not yet planned.

#include <gmock/gmock.h>

#include "engine_fixture.hpp"
#include "src/drive/engine/engine.hpp"

namespace quorvel::drive {
namespace {

using ::testing::ElementsAre;

class EngineStopTest : public testing::JobPassFixture {
 protected:
  // Moves the clock in steps, letting the task run each turn that falls due.
  void wait(int64_t ms) {
    for (int64_t gone = 0; gone < ms; gone += 500) {
      advance(500);
      rt.settle();
    }
  }
};

// Seen in the simulation: the program stopped a few seconds after the user deleted a file; the removal,
// still waiting out its ten seconds in memory, went with the task, and the file stayed on the service.
TEST_F(EngineStopTest, LocalWorkStillWaitingWhenTheTaskStopsGoesToTheQueue) {
  synced_file("n1", "My Drive/gone.txt");
  synced_file("n2", "My Drive/also.txt");
  service_.down = DriveRequestFailure{"offline", "down"};
  DriveEngineHandle handle = drive_engine_start(rt, shared_);
  rt.settle();
  wait(3000);

  handle.sender.send(DriveEngineMsg{DriveEngineMsg::Local{host_->user_remove("My Drive/gone.txt")}});
  wait(3000);  // planned: the removal waits out its window
  handle.sender.send(DriveEngineMsg{DriveEngineMsg::Local{host_->user_remove("My Drive/also.txt")}});
  rt.settle();  // not yet planned

  shared_->stop_requested = true;
  handle.sender.send(DriveEngineMsg{DriveEngineMsg::Stop{}});
  rt.settle();
  EXPECT_THAT(jobs(), ElementsAre(job(JobKind::Trash, "My Drive/gone.txt", "n1"),
                                  job(JobKind::Trash, "My Drive/also.txt", "n2")));
}

}  // namespace
}  // namespace quorvel::drive
