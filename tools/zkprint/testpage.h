// The built-in test page.
#pragma once

namespace zkeng {
class Host;
}

// Draws the test page on the host's open page; false when a drawing call
// failed.
bool DrawTestPage(zkeng::Host& host);
