// Model files and the 512 model slots.
//
// File: u16 vertex count, u16 face count, f32 radius, then 12-byte vertices (x, y, z) and 31-byte
// faces (three u16 indexes, three u/v pairs, a group byte), little-endian and packed. A file is
// outside data: it is checked whole (length, indexes) before a slot is taken, so a short or
// hostile file loads nothing and leaves every slot as it was.
#include <cmath>
#include <cstring>
#include <vector>

#include "fs/fast_file.h"
#include "fs/file_error.h"
#include "graphics/p3d/p3d_state.h"

namespace {

constexpr int64_t kHeaderBytes = 8;
constexpr int64_t kFileVertexBytes = 12;
constexpr int64_t kFileFaceBytes = 31;

ModelSlot g_model_slots[kModelSlots];
VmAddr g_model_table = 0;  // kModelSlots Model records in script memory

struct ParsedFace {
  uint16_t i[3];
  int32_t uv[6];
  uint8_t group;
  float n[3];
};
struct ParsedModel {
  float radius = 0.0f;
  std::vector<float> positions;  // 3 per vertex
  std::vector<ParsedFace> faces;
};

struct FastFileReader {
  FastFile* file;
  uint8_t Byte() { return ReadFastFileByte(file); }
  uint16_t Word() { return ReadFastFileWord(file); }
  float Float() { return ReadFastFileFloat(file); }
};

struct MemoryReader {
  const uint8_t* p;
  uint8_t Byte() { return *p++; }
  uint16_t Word() {
    uint16_t v = static_cast<uint16_t>(p[0] | p[1] << 8);
    p += 2;
    return v;
  }
  float Float() {
    float v;
    std::memcpy(&v, p, 4);  // the engine is little-endian, as the file is
    p += 4;
    return v;
  }
};

// size: the bytes the source holds. The length is checked before anything is read, so the
// readers never run past the data.
template <class Reader>
bool ParseModel(Reader& in, int64_t size, ParsedModel* out) {
  if (size < kHeaderBytes) return false;
  const uint32_t vertex_count = in.Word();
  const uint32_t face_count = in.Word();
  if (kHeaderBytes + kFileVertexBytes * vertex_count + kFileFaceBytes * face_count > size) return false;
  out->radius = in.Float();
  out->positions.resize(static_cast<size_t>(vertex_count) * 3);
  for (float& v : out->positions) v = in.Float();
  out->faces.resize(face_count);
  for (ParsedFace& f : out->faces) {
    for (uint16_t& i : f.i) {
      i = in.Word();
      if (i >= vertex_count) return false;
    }
    for (int32_t& t : f.uv) t = TruncI32(static_cast<double>(in.Float()) * 65536.0);
    f.group = in.Byte();
  }
  return true;
}

// Unit face normals: (P1 - P0) x (P2 - P1), normalised. A face of no area gets the zero vector.
void ComputeFaceNormals(ParsedModel* m) {
  const float* pos = m->positions.data();
  for (ParsedFace& f : m->faces) {
    const float* p0 = pos + 3 * f.i[0];
    const float* p1 = pos + 3 * f.i[1];
    const float* p2 = pos + 3 * f.i[2];
    const float ax = p1[0] - p0[0], ay = p1[1] - p0[1], az = p1[2] - p0[2];
    const float bx = p2[0] - p1[0], by = p2[1] - p1[1], bz = p2[2] - p1[2];
    const float nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
    const float sum = nx * nx + ny * ny + nz * nz;
    const float length = std::sqrt(sum);
    if (length == 0.0f) {
      f.n[0] = f.n[1] = f.n[2] = 0.0f;
      continue;
    }
    f.n[0] = nx / length;
    f.n[1] = ny / length;
    f.n[2] = nz / length;
  }
}

bool EnsureModelTable() {
  if (g_model_table) return true;
  g_model_table = ArenaAlloc(kModelSlots * sizeof(Model));
  return g_model_table != 0;
}

int LowestFreeSlot() {
  for (int s = 0; s < kModelSlots; ++s)
    if (!g_model_slots[s].used) return s;
  return -1;
}

// Fills the lowest free slot from a checked model; 0 when no slot or no memory is left.
VmAddr StoreModel(ParsedModel& m) {
  const int slot = LowestFreeSlot();
  if (slot < 0 || !EnsureModelTable()) return 0;
  const uint32_t vertex_count = static_cast<uint32_t>(m.positions.size() / 3);
  const uint32_t face_count = static_cast<uint32_t>(m.faces.size());
  const VmAddr vertices = ArenaAlloc(vertex_count * static_cast<uint32_t>(sizeof(ModelVertex)));
  const VmAddr faces = ArenaAlloc(face_count * static_cast<uint32_t>(sizeof(ModelFace)));
  if (!vertices || !faces) {
    ArenaFree(vertices);
    ArenaFree(faces);
    return 0;
  }
  ComputeFaceNormals(&m);

  // Vertex normals: the mean of the normals of the faces using the vertex, summed in face order
  // and corner order (a face using a vertex twice counts twice); a vertex of no face gets zero.
  std::vector<float> sum(static_cast<size_t>(vertex_count) * 3, 0.0f);
  std::vector<uint32_t> count(vertex_count, 0);
  for (const ParsedFace& f : m.faces)
    for (uint16_t i : f.i) {
      ++count[i];
      for (int k = 0; k < 3; ++k) sum[3 * i + k] += f.n[k];
    }

  // Faces start as mode 0 with its flags, colour 0 and no texture, so a group that never gets a
  // material still draws predictably.
  ModelVertex* vout = reinterpret_cast<ModelVertex*>(VmHost(vertices));
  for (uint32_t v = 0; v < vertex_count; ++v) {
    ModelVertex rec{};
    rec.x = m.positions[3 * v];
    rec.y = m.positions[3 * v + 1];
    rec.z = m.positions[3 * v + 2];
    if (count[v]) {
      const float n = static_cast<float>(count[v]);
      rec.nx = sum[3 * v] / n;
      rec.ny = sum[3 * v + 1] / n;
      rec.nz = sum[3 * v + 2] / n;
    }
    rec.flags = count[v] ? g_material_flags[0] : 0;
    std::memcpy(&vout[v], &rec, sizeof rec);
  }
  ModelFace* fout = reinterpret_cast<ModelFace*>(VmHost(faces));
  for (uint32_t i = 0; i < face_count; ++i) {
    const ParsedFace& f = m.faces[i];
    ModelFace rec{};
    rec.mode = 0;
    rec.flags = g_material_flags[0];
    std::memcpy(rec.i, f.i, sizeof rec.i);
    std::memcpy(rec.uv, f.uv, sizeof rec.uv);
    rec.nx = f.n[0];
    rec.ny = f.n[1];
    rec.nz = f.n[2];
    rec.group = f.group;
    std::memcpy(&fout[i], &rec, sizeof rec);
  }

  ModelSlot& s = g_model_slots[slot];
  s.used = true;
  s.vertices = vertices;
  s.faces = faces;
  s.vertex_count = static_cast<int32_t>(vertex_count);
  s.face_count = static_cast<int32_t>(face_count);
  Model rec{};
  rec.used = 1;
  rec.radius = m.radius;
  rec.vertices = vertices;
  rec.vertex_count = s.vertex_count;
  rec.faces = faces;
  rec.face_count = s.face_count;
  const VmAddr addr = g_model_table + static_cast<VmAddr>(slot * sizeof(Model));
  std::memcpy(VmHost(addr), &rec, sizeof rec);
  return addr;
}

}  // namespace

VmAddr LoadModel(const char* path) {
  if (!path || LowestFreeSlot() < 0) return 0;
  FastFile* file = OpenFastFile(path);
  if (!file) return 0;
  ParsedModel m;
  FastFileReader reader{file};
  const bool ok = ParseModel(reader, GetFastFileSize(file), &m);
  CloseFastFile(file);
  // A file that is no whole model (shorter than its counts, an index past its vertices) is named
  // as one that cannot be read, with [General] Error=2 as a missing one is.
  if (!ok) ReportFileError(kFsMsgReadFailed, path);
  return ok ? StoreModel(m) : 0;
}

VmAddr LoadModelFromMemory(const uint8_t* data, size_t size) {
  if (!data || LowestFreeSlot() < 0) return 0;
  ParsedModel m;
  MemoryReader reader{data};
  if (!ParseModel(reader, static_cast<int64_t>(size > INT64_MAX ? INT64_MAX : size), &m)) return 0;
  return StoreModel(m);
}

int ResolveModel(VmAddr model) {
  if (!g_model_table || model < g_model_table) return -1;
  const uint32_t offset = model - g_model_table;
  if (offset % sizeof(Model) || offset / sizeof(Model) >= static_cast<uint32_t>(kModelSlots)) return -1;
  const int slot = static_cast<int>(offset / sizeof(Model));
  return g_model_slots[slot].used ? slot : -1;
}

const ModelSlot& GetModelSlot(int slot) { return g_model_slots[slot]; }

Model* GetModelRecord(int slot) {
  return reinterpret_cast<Model*>(VmHost(g_model_table + static_cast<VmAddr>(slot * sizeof(Model))));
}

namespace {

void ReleaseSlot(int slot) {
  ModelSlot& s = g_model_slots[slot];
  // A script may have freed the arrays itself; only live blocks go back.
  if (ArenaIsBlock(s.vertices)) ArenaFree(s.vertices);
  if (ArenaIsBlock(s.faces)) ArenaFree(s.faces);
  s = ModelSlot{};
  // The record keeps its counts and pointers, as scripts may still look at them.
  GetModelRecord(slot)->used = 0;
}

}  // namespace

int FreeModel(VmAddr model) {
  const int slot = ResolveModel(model);
  if (slot < 0) return 0;
  ReleaseSlot(slot);
  return 1;
}

void FreeAllModels() {
  if (!g_model_table) return;
  for (int s = 0; s < kModelSlots; ++s)
    if (g_model_slots[s].used) ReleaseSlot(s);
  // No model pointer survives this, so the table itself can go too.
  ArenaFree(g_model_table);
  g_model_table = 0;
}
