// Texts of the socket error codes, shown when a call of the network threads fails.
#pragma once

// The code's name and description (Shift_JIS), or the text for an unlisted code.
const char* NetErrorText(int code);
// Shows the text of this thread's last socket error in the error box (level 1).
void ReportNetError();
