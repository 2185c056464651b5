// The compiler's half of the source-place table: a place is noted at each statement (and at the
// few spots whose code is emitted away from its statement), only in the emitting pass.
#include "script/compiler/source_places.h"

#include "script/compiler/compiler_internal.h"

namespace {

using script_cc::CurrentSourcePath;
std::shared_ptr<SourcePlaceTable> s_building;
std::shared_ptr<const SourcePlaceTable> s_last;
int s_function = 0;  // index of the function being compiled (0: none)

uint16_t Intern(std::vector<std::string>* names, const char* name) {
  // Places come in runs from one file and one function: the last name is the likely one.
  for (size_t i = names->size(); i-- > 0;)
    if ((*names)[i] == name) return static_cast<uint16_t>(i);
  if (names->size() >= 0xFFFF) return static_cast<uint16_t>(names->size() - 1);
  names->emplace_back(name);
  return static_cast<uint16_t>(names->size() - 1);
}

void Note(int line) {
  if (!s_building) return;
  SourcePlaceTable& t = *s_building;
  SourcePlaceTable::Entry e{static_cast<uint32_t>(g_compile_code_size), line, Intern(&t.files, CurrentSourcePath()),
                            static_cast<uint16_t>(s_function)};
  if (!t.entries.empty()) {
    SourcePlaceTable::Entry& last = t.entries.back();
    if (last.line == e.line && last.file == e.file && last.function == e.function) return;
    if (last.offset == e.offset) {  // nothing was emitted for the previous place
      last = e;
      return;
    }
  }
  t.entries.push_back(e);
}

}  // namespace

std::shared_ptr<const SourcePlaceTable> LastSourcePlaces() { return s_last; }

namespace script_cc {

void StartSourcePlaces() {
  s_last.reset();
  s_function = 0;
  s_building.reset();
  if (g_compile_program == nullptr) return;
  s_building = std::make_shared<SourcePlaceTable>();
  s_building->functions.emplace_back();  // index 0: outside any function
}

void FinishSourcePlaces(bool ok) {
  if (ok && s_building) {
    s_building->code_size = static_cast<uint32_t>(g_compile_code_size);
    s_last = std::move(s_building);
  }
  s_building.reset();
}

void NoteSourceLine(int line) { Note(line > 0 ? line : 1); }

void NoteFunctionStart(const char* name) {
  if (!s_building) return;
  s_function = Intern(&s_building->functions, name);
  Note(CurrentSourceLine() > 0 ? CurrentSourceLine() : 1);
}

void NoteFunctionEnd() { s_function = 0; }

void NoteBuiltinStub() { Note(0); }

}  // namespace script_cc
