// A test's stand-in for a slow disk: where the environment variable named
// holds a path, the caller makes that file and waits there until the test
// removes it (at most a minute), so that a test can act while the caller is
// mid-way. The variables are unset outside tests.
#pragma once

namespace imgmacio {

void HoldForTest(const char* variable);

}  // namespace imgmacio
