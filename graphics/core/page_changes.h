// What changed on the view page since the presenter last converted it into its staging image, so
// that an update of the whole screen converts only that. The changes are known while everything
// that reaches the view page's plane says what it writes, or only reads it (GetPlaneToRead). Any
// other way to the plane leaves them unknown, and the next update converts the whole page: a
// look-up of its slot for writing outside a report, a new plane in the slot or another view page,
// a plane whose pixels' address the script was given, and 1- and 4-bit pages. An 8-bit page is
// shown through the screen palette: a change of it since the last update makes the whole page due.
//
// A look-up for writing marks the changes unknown before its caller writes. That order holds only
// because the changes are never taken between the mark and the write: while scripts run, every
// write to a page runs inside a builtin, which holds the engine's builtin lock throughout, and the
// changes are taken only for `update`, under that lock too. The scaled presenter takes them on the
// calling thread; the 1:1 one in the UI thread's first paint after the update asked for it, and
// the caller waits for its paint with the lock held. The UI thread puts that paint off only while
// another thread holds the presenter's lock, which no thread but the UI thread takes outside a
// builtin; its other paints leave the changes alone. Whatever writes a page, or takes its changes,
// outside a builtin must mark the changes unknown after its write as well.
#pragma once

#include <vector>

#include "graphics/core/gfx_types.h"
#include "graphics/core/plane.h"

// Something may have written the view page without saying where.
void NoteViewPageUnknown();
// A plane held from before was written somewhere: unknown when it is the view page's.
void NotePlaneWritten(const Plane* plane);
// rect (page coordinates) of plane was written; counted when plane is the view page's.
void NotePageChange(const Plane* plane, const RECT& rect);
void NotePageChanges(const Plane* plane, const RECT* rects, int count);
// The area between two corners in either order, as NotePageChange (wide, so that no edge wraps).
void NotePageArea(const Plane* plane, int64_t x0, int64_t y0, int64_t x1, int64_t y1);

// Whether what is written to plane is being followed (it is the view page and its changes are
// known): a writer whose report costs work of its own may leave it out otherwise.
bool PageChangesFollowed(const Plane* plane);

// plane is about to be freed.
void NotePlaneDeleted(const Plane* plane);

// While one lives, slot look-ups on its thread leave the view page's changes as they are: the code
// inside says what it writes (NotePageChange), or writes nothing.
class PageChangeReport {
 public:
  PageChangeReport();
  ~PageChangeReport();
  PageChangeReport(const PageChangeReport&) = delete;
  PageChangeReport& operator=(const PageChangeReport&) = delete;
};
bool ReportingPageChanges();

// For the presenter, about to bring its image up to date with page: true with the changed areas
// (whole tiles of the change map, cut to the page) when they are known, false when the whole page
// must be converted. Either way the page counts as converted from then on.
bool TakeViewPageChanges(const Plane* page, std::vector<RECT>* areas);
