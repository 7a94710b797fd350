// Test-only writer of the saved-tree format: serialises the current process state (settings,
// board, pot, ranges, lines, the current tree with its split records and storages, the
// compression level in force and the tree-info lines) the way the loader reads it, for any
// format version. The program has no writer; this one exists to make fixtures.
//
// Fast sections and 16-bit river rows use the storage block code, slow sections the row codecs.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "codecs/codec_interface.h"
#include "codecs/row_transform.h"
#include "model/game_tree.h"
#include "model/hand_evaluator.h"
#include "model/line_trie.h"
#include "model/ranges.h"
#include "model/tree_building.h"
#include "shell/compression.h"
#include "shell/settings.h"
#include "storage/adaptive_river_storage.h"
#include "storage/block_codes.h"
#include "storage/compressed_river_storage.h"
#include "storage/river_storage.h"
#include "storage/river_storage16.h"
#include "storage/row_kernels.h"
#include "storage/short_river_storage.h"
#include "storage/storage_interface.h"
#include "storage/storage_unit.h"

namespace saved_tree_test {

// Fields that a version lacks are left out, not written as defaults: fileMode counts only from
// version 4 and fastRows only from version 6, and codec is used only when a section takes the slow
// form.
struct SaveOptions {
  int32_t version = 10;
  uint8_t fileMode = 0;   // version 4 on: no value section when set
  bool fastRows = false;  // version 6 on: the section byte
  int codec = kFseCodec;  // the row codec of slow sections
};

// The rows of one compressed section, coded when the section is written.
struct SectionRows {
  // Zigzag-coded hundredths of the split-record values. Rows with no values are never added.
  std::vector<std::vector<int32_t>> intRows;
  // Per-mille strategy entries. WriteSection writes every int row before any short row, whichever
  // form the section takes.
  std::vector<std::vector<uint16_t>> shortRows;
};

// Collects the whole file in bytes_. Serialise writes the settings and then the tree sections of
// gGameTree. Short-lived writers with the same options are used to measure parts whose length must
// be known, such as a unit's lock record or a compressed storage's layout.
class SavedTreeWriter : public BinaryWriter {
 public:
  explicit SavedTreeWriter(SaveOptions options) : options_(options) {}

  // Appends raw bytes. Put<T> stores T's in-memory representation, so multi-byte fields are in
  // host byte order.
  void Write(const void* buffer, size_t length) override {
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    bytes_.insert(bytes_.end(), p, p + length);
  }
  template <typename T>
  void Put(T value) {
    Write(&value, sizeof value);
  }
  // Remembers where a named field first starts, for the tests that damage one field.
  void Mark(const std::string& name) { offsets_.emplace(name, bytes_.size()); }

  // gGameTree must be non-null. bytes_ is never cleared, so a second call on the same writer
  // returns the file twice over.
  std::vector<uint8_t> Serialise() {
    WriteSettings();
    WriteTreeSections(*gGameTree);
    return bytes_;
  }

  // Magic, version and the settings sections up to the lines: everything a failed load must
  // leave as it was, also when it leaves no tree.
  std::vector<uint8_t> SerialiseSettings() {
    WriteSettings();
    // Unlike the tree sections, this form writes each info line with its terminating NUL (size() +
    // 1 includes the terminator std::string keeps) and no length prefix.
    Put<int32_t>(gActualCompression);
    Put<uint8_t>(gFileResultsFlag);
    Put<int32_t>(static_cast<int32_t>(gTreeInfoLines.size()));
    for (const std::string& line : gTreeInfoLines) Write(line.data(), line.size() + 1);
    return bytes_;
  }

  const std::map<std::string, size_t>& Offsets() const { return offsets_; }

 private:
  // Field order is magic, version, then file mode from version 4 and the three rule fields from
  // version 8, then the three board masks, three pots, both ranges as doubles, and the line trie.
  // Which fields are present depends only on the version.
  void WriteSettings() {
    const int32_t v = options_.version;
    Mark("magic");
    // Four bytes with no terminator.
    Write("RK7:", 4);
    Mark("version");
    Put<int32_t>(v);
    if (v >= 4) {
      Mark("file mode");
      Put<uint8_t>(options_.fileMode);
    }
    if (v >= 8) {
      Mark("low card");
      Put<uint8_t>(static_cast<uint8_t>(gLowCard.Get()));
      Mark("hole-card rule");
      Put<uint8_t>(static_cast<uint8_t>(gMustUseHoleCards.Get()));
      Mark("category order");
      // One byte per hand category, in the current order.
      Write(CurrentHandCategoryOrder().order, kHandCategoryCount);
    }
    Mark("flop");
    Put<uint64_t>(gFlopMask);
    Mark("turn");
    Put<uint64_t>(gTurnMask);
    Mark("river");
    Put<uint64_t>(gRiverMask);
    Mark("pot");
    for (int i = 0; i < 3; ++i) Put<double>(gPot[i]);
    Mark("OOP range");
    Write(gRange[0].data(), sizeof(double) * gRange[0].size());
    Mark("IP range");
    Write(gRange[1].data(), sizeof(double) * gRange[1].size());
    WriteTrie(*gLineTrie, /*depth=*/0);
  }

  // The cached results are written with index 1 first. Info lines follow only from version 7, each
  // as an int32 length and its text without a terminator.
  void WriteTreeSections(const GameTree& tree) {
    const int32_t v = options_.version;
    Mark("flags");
    Put<uint32_t>(tree.flags);
    Mark("forgotten street");
    Put<int32_t>(tree.forgottenStreet);
    Mark("results stamp");
    Put<int32_t>(tree.caches.resultsStamp);
    Mark("cached values");
    Write(tree.caches.cachedEvs, sizeof tree.caches.cachedEvs);
    Put<double>(tree.caches.cachedResults[1]);
    Put<double>(tree.caches.cachedResults[0]);
    Mark("compression level");
    Put<int32_t>(gActualCompression);
    WriteNodeData(tree);
    if (v >= 7) {
      Mark("info line count");
      Put<int32_t>(static_cast<int32_t>(gTreeInfoLines.size()));
      for (const std::string& line : gTreeInfoLines) {
        Mark("info line length");
        Put<int32_t>(static_cast<int32_t>(line.size()));
        Mark("info line text");
        Write(line.data(), line.size());
      }
    }
  }

  // Writes the trie in preorder: a node's fields, its child count, then for each child its double
  // key followed by that child's subtree. Root fields and negative keys get marks of their own, so
  // a test can damage one without the other.
  void WriteTrie(const SchematicNode& node, int depth) {
    Mark(depth == 0 ? "trie root player" : "trie player");
    Put<int32_t>(node.player);
    Mark(depth == 0 ? "trie root street" : "trie street");
    Put<int32_t>(node.streetIndex);
    Mark("trie bets");
    Put<int32_t>(node.bets);
    Put<int32_t>(node.nodeIndex);
    Mark("trie amount");
    Put<double>(node.amount);
    Mark("trie invested");
    Put<double>(node.invested[0]);
    Put<double>(node.invested[1]);
    Mark(depth == 0 ? "trie root child count" : "trie child count");
    Put<int32_t>(static_cast<int32_t>(node.children.size()));
    for (const auto& [key, child] : node.children) {
      Mark(key < 0 ? "trie fold key" : "trie key");
      Put<double>(key);
      WriteTrie(*child, depth + 1);
    }
  }

  // A node counts when it has split records and either no street is forgotten (f < 0) or its
  // street is at or before f. For example, with f = 2, nodes on streets 1 and 2 are selected and
  // river nodes are not.
  static bool Selected(const ActionNode& node, int32_t f) {
    return !node.splitRecords.empty() && (f < 0 || node.street <= f);
  }

  // The count comes first, and a null data pointer writes count zeros. Values are doubles only
  // before version 2.
  void WriteArray(const HandArray& array, bool asDouble) {
    Mark("split array count");
    Put<int32_t>(array.count);
    for (int32_t h = 0; h < array.count; ++h) {
      const float value = array.data != nullptr ? array.data[h] : 0.0f;
      if (asDouble) {
        Put<double>(value);
      } else {
        Put<float>(value);
      }
    }
  }

  void WriteReach(const HandArray& array) {
    Mark("reach count");
    Put<int32_t>(array.count);
    for (int32_t h = 0; h < array.count; ++h) {
      const float value = array.data != nullptr ? array.data[h] : 0.0f;
      // Each reach is stored as int16(round(value * 150)). FillSource's reaches are k * (1/150)
      // for k below 30000, so k = 300 gives 2.0, which is stored as 300, and every k fits in an
      // int16.
      Put<int16_t>(static_cast<int16_t>(std::lround(value * 150.0)));
    }
  }

  // Before version 4 all six arrays are written in line. From version 4 only the two reach arrays
  // are written here, each guarded by its missing flag, and arrays 2 to 5 go to the value section
  // written by WriteNodeData. The state byte and the 64-bit split value close the record in every
  // version.
  void WriteSplitRecord(const SplitRecord& record) {
    const int32_t v = options_.version;
    if (v < 4) {
      for (int a = 0; a < 6; ++a) {
        if (a == 2) Mark("split value");
        WriteArray(record.arrays[a], /*asDouble=*/v < 2);
      }
    } else {
      Mark("reach flags");
      Put<uint8_t>(record.reach0Missing);
      Put<uint8_t>(record.reach1Missing);
      if (record.reach0Missing == 0) WriteReach(record.arrays[0]);
      if (record.reach1Missing == 0) WriteReach(record.arrays[1]);
    }
    Mark("frozen flag");
    Put<uint8_t>(record.splitState);
    Put<uint64_t>(record.splitValue);
  }

  // A 16-bit row in the block code behind its int16 byte count (version 4 on).
  void WriteBlockCodedRow(const uint16_t* row, int32_t hands) {
    // EncodeShortBlocks returns the end of its output, so the difference is the coded length. One
    // byte of slack is added past the worst case.
    std::vector<uint8_t> code(static_cast<size_t>(ShortBlocksWorstCase(hands)) + 1);
    const int64_t length = EncodeShortBlocks(code.data(), row, hands) - code.data();
    Put<int16_t>(static_cast<int16_t>(length));
    Write(code.data(), static_cast<size_t>(length));
  }

  template <typename Storage>
  void WriteLockRecords(Storage& storage) {
    const RiverLayout& layout = storage.Layout();
    // Lock records are written turn by turn and, within a turn, river by river. ForEachRow keeps
    // the same order and adds the action as the innermost loop.
    for (int32_t t = 0; t < layout.turnCount; ++t) {
      for (int32_t r = 0; r < layout.turns[t].riverCount; ++r)
        SaveLockRecord(*this, *storage.LockRecord(t, r));
    }
  }

  template <typename Storage, typename RowWriter>
  void ForEachRow(const Storage& storage, RowWriter write) {
    const RiverLayout& layout = storage.Layout();
    for (int32_t t = 0; t < layout.turnCount; ++t) {
      for (int32_t r = 0; r < layout.turns[t].riverCount; ++r) {
        for (int32_t a = 0; a < layout.actionCount; ++a) write(t, r, a, storage.HandCount(t, r));
      }
    }
  }

  void WriteStorage(StorageInterface& storage) {
    Mark("storage");
    // Unit and turn storages serialise themselves. A throwaway writer encodes the first lock
    // record only to learn its length, so the row mark lands on the first row value rather than on
    // the record.
    if (dynamic_cast<StorageUnit*>(&storage) != nullptr || dynamic_cast<TurnStorage*>(&storage) != nullptr) {
      // The first row value follows the lock-record part of the first unit.
      SavedTreeWriter lock(options_);
      SaveLockRecord(lock, *storage.LockRecord(0, -1));
      offsets_.emplace(averages_ ? "unit average row" : "unit row", bytes_.size() + lock.bytes_.size());
      storage.Save(*this);
    } else if (auto* floats = dynamic_cast<RiverStorage*>(&storage)) {
      WriteLockRecords(*floats);
      // A turn never touched since the allocation reads zero; its buffer holds anything.
      const std::vector<float> zeros(kMaxRowHands, 0.0f);
      Mark(averages_ ? "float river average row" : "float river row");
      ForEachRow(*floats, [&](int32_t t, int32_t r, int32_t a, int32_t hands) {
        Write(floats->IsTurnReady(t) ? floats->ActionRow(t, r, a) : zeros.data(), sizeof(float) * hands);
      });
    } else if (auto* shorts = dynamic_cast<ShortRiverStorage*>(&storage)) {
      WriteLockRecords(*shorts);
      const std::vector<uint16_t> zeros(kMaxRowHands, 0);
      ForEachRow(*shorts, [&](int32_t t, int32_t r, int32_t a, int32_t hands) {
        const uint16_t* row = shorts->IsTurnReady(t) ? shorts->ActionRow(t, r, a) : zeros.data();
        // From version 4 each row is block coded behind an int16 byte count. Before that, the
        // uint16 values are written raw.
        if (options_.version >= 4) {
          WriteBlockCodedRow(row, hands);
        } else {
          Write(row, sizeof(uint16_t) * hands);
        }
      });
      // From version 9, one float scale per (turn, river) follows all the rows.
      if (options_.version >= 9) {
        const RiverLayout& layout = shorts->Layout();
        for (int32_t t = 0; t < layout.turnCount; ++t) {
          for (int32_t r = 0; r < layout.turns[t].riverCount; ++r) Put<float>(shorts->RowScale(t, r));
        }
      }
    } else if (auto* exponents = dynamic_cast<RiverStorage16*>(&storage)) {
      WriteLockRecords(*exponents);
      // After the format byte, each turn writes its weight scale, then the exponents of every row
      // in the layout, then its own rows block coded. With 2 turns of 3 rivers and 2 actions, each
      // turn writes 4 + 12 exponent bytes before its 6 coded rows.
      Put<uint8_t>(RiverStorage16::kFormatValue);
      const RiverLayout& layout = exponents->Layout();
      for (int32_t t = 0; t < layout.turnCount; ++t) {
        Mark("weight scale");
        Put<float>(exponents->WeightScale());
        for (int32_t row = 0; row < layout.rowCount; ++row) {
          // Rows are numbered turn by turn; find the (turn, river) of each.
          for (int32_t tt = 0; tt < layout.turnCount; ++tt) {
            // A row number belongs to the turn whose firstRow it is at or past by less than that
            // turn's riverCount.
            const int32_t r = row - layout.turns[tt].firstRow;
            if (r < 0 || r >= layout.turns[tt].riverCount) continue;
            for (int32_t a = 0; a < layout.actionCount; ++a) Put<uint8_t>(exponents->Exponent(tt, r, a));
          }
        }
        for (int32_t r = 0; r < layout.turns[t].riverCount; ++r) {
          for (int32_t a = 0; a < layout.actionCount; ++a) {
            WriteBlockCodedRow(exponents->ActionRow(t, r, a), exponents->HandCount(t, r));
          }
        }
      }
    } else if (auto* streams = dynamic_cast<CompressedRiverStorage*>(&storage)) {
      // Save writes the newest layout; before version 9 regret rows carry no block scales.
      SavedTreeWriter layout(options_);
      // The storage is saved into a separate writer so its length can be cut before copying. For a
      // regret storage before version 9, the trailing rowCount floats are dropped, which this cut
      // takes to be the block scales.
      streams->Save(layout);
      size_t length = layout.bytes_.size();
      if (streams->RegretUse() && options_.version < 9) length -= sizeof(float) * streams->Layout().rowCount;
      Write(layout.bytes_.data(), length);
    } else if (auto* adaptive = dynamic_cast<AdaptiveRiverStorage*>(&storage)) {
      WriteLockRecords(*adaptive);
      // After the format byte, each turn writes a wide flag and then each entry row, narrowed to
      // uint16 and block coded. An entry above 65535 fails the test, because the narrowing would
      // change it.
      Put<uint8_t>(AdaptiveRiverStorage::kFormatValue);
      const RiverLayout& layout = adaptive->Layout();
      for (int32_t t = 0; t < layout.turnCount; ++t) {
        Put<uint8_t>(adaptive->IsWide(t) ? 1 : 0);
        for (int32_t r = 0; r < layout.turns[t].riverCount; ++r) {
          for (int32_t a = 0; a < layout.actionCount; ++a) {
            const std::vector<int32_t> entries = adaptive->Entries(t, r, a);
            std::vector<uint16_t> row(entries.size());
            for (size_t h = 0; h < row.size(); ++h) {
              EXPECT_LE(entries[h], 65535) << "a wide entry has no 16-bit stored form";
              row[h] = static_cast<uint16_t>(entries[h]);
            }
            WriteBlockCodedRow(row.data(), static_cast<int32_t>(row.size()));
          }
        }
      }
    } else {
      // Nothing is written for an unknown storage, so the test fails instead of producing a
      // shifted file.
      ADD_FAILURE() << "a storage the writer does not know";
    }
  }

  // Writes the iteration, then each node's split records and storages. From version 4 it goes on
  // with the value-array sizes, the value section when fileMode is 0, and a per-mille strategy
  // section when a street is forgotten.
  void WriteNodeData(const GameTree& tree) {
    const int32_t v = options_.version;
    const int32_t f = tree.forgottenStreet;
    Mark("iteration");
    Put<int32_t>(tree.iteration);
    for (const ActionNode& node : tree.nodes) {
      // Before version 3, split records are written on every street, forgotten or not.
      if (!node.splitRecords.empty() && (f < 0 || node.street <= f || v < 3)) {
        Mark("split records");
        for (const SplitRecord& record : node.splitRecords) WriteSplitRecord(record);
      }
      // The loaded tree has no storages on the forgotten streets.
      const bool kept = f < 0 || node.street < f;
      // From version 4, no storage is written once a street is forgotten. Before that, only
      // storages on streets before the forgotten one are written. averages_ is set only around the
      // average storage, so its marks get their average names.
      if ((f < 0 || v < 4) && kept) {
        if (node.regretStorage) WriteStorage(*node.regretStorage);
        averages_ = true;
        if (node.averageStorage) WriteStorage(*node.averageStorage);
        averages_ = false;
      }
    }
    if (v < 4) return;
    bool anyValues = false;
    for (const ActionNode& node : tree.nodes) {
      if (!Selected(node, f)) continue;
      for (const SplitRecord& record : node.splitRecords) {
        // A size is written for every value array of every selected record, zero included. Empty
        // rows are left out of the section, so these sizes are the only record of them.
        for (int a = 2; a < 6; ++a) {
          Mark("array size");
          Put<int32_t>(record.arrays[a].count);
          anyValues = anyValues || record.arrays[a].count > 0;
        }
      }
    }
    (void)anyValues;
    if (options_.fileMode == 0) {
      // Values in zigzag-coded hundredths.
      SectionRows section;
      for (const ActionNode& node : tree.nodes) {
        if (!Selected(node, f)) continue;
        for (const SplitRecord& record : node.splitRecords) {
          for (int a = 2; a < 6; ++a) {
            const HandArray& array = record.arrays[a];
            std::vector<int32_t> row(static_cast<size_t>(array.count));
            for (int32_t h = 0; h < array.count; ++h) {
              const float value = array.data != nullptr ? array.data[h] : 0.0f;
              // The value is rounded to whole hundredths before zigzag coding, so -1.5 becomes
              // -150.
              const int32_t hundredths = static_cast<int32_t>(std::lround(value * 100.0));
              row[h] = static_cast<int32_t>(Zigzag(static_cast<uint32_t>(hundredths)));
            }
            // A row of no values is not stored at all.
            if (!row.empty()) section.intRows.push_back(std::move(row));
          }
        }
      }
      WriteSection(section);
    }
    // For a tree with a forgotten street, each regret unit before that street gives one uint16 row
    // per action except the last, whose share is 1000 minus the others. Values are truncated to
    // uint16. A TurnStorage contributes each of its units in turn order.
    if (f >= 0) {
      // Per-mille strategy rows of the streets before the forgotten one, all actions but the
      // last, read from the regret rows (which hold per-mille values in these tests).
      SectionRows section;
      auto addUnit = [&](const StorageUnit& unit) {
        for (int32_t a = 0; a + 1 < unit.ActionCount(); ++a) {
          const HandArray& row = unit.Row(a);
          std::vector<uint16_t> entries(static_cast<size_t>(unit.HandCount(-1, -1)));
          for (size_t h = 0; h < entries.size(); ++h) entries[h] = static_cast<uint16_t>(row.data[h]);
          if (!entries.empty()) section.shortRows.push_back(std::move(entries));
        }
      };
      for (const ActionNode& node : tree.nodes) {
        if (node.street >= f || !node.regretStorage) continue;
        if (auto* unit = dynamic_cast<const StorageUnit*>(node.regretStorage.get())) addUnit(*unit);
        if (auto* turns = dynamic_cast<const TurnStorage*>(node.regretStorage.get())) {
          for (int32_t t = 0; t < turns->TurnCount(); ++t) addUnit(turns->Unit(t));
        }
      }
      WriteSection(section);
    }
  }

  // `user` is the array of per-stream buffers, and `stream` indexes into it.
  static void AppendToStream(void* user, int stream, const uint8_t* bytes, int length) {
    auto* streams = static_cast<std::vector<uint8_t>*>(user);
    streams[stream].insert(streams[stream].end(), bytes, bytes + length);
  }

  // The section byte (from version 6 on), then fast rows (each in the block code behind its
  // int16 byte count) or the 24 sub-buffers of the codec's streams.
  void WriteSection(const SectionRows& section) {
    Mark("section");
    // Before version 6 no section byte is written and the section is always slow, whatever
    // fastRows says.
    const bool fast = options_.version >= 6 && options_.fastRows;
    if (options_.version >= 6) Put<uint8_t>(fast ? 1 : 0);
    if (fast) {
      for (const auto& row : section.intRows) {
        const int32_t n = static_cast<int32_t>(row.size());
        // An int row is coded like a short row: an int16 byte count, then the block code, in a
        // buffer one byte past the worst case.
        std::vector<uint8_t> code(static_cast<size_t>(IntBlocksWorstCase(n)) + 1);
        const int64_t length = EncodeIntBlocks(code.data(), row.data(), n) - code.data();
        Mark("fast row length");
        Put<int16_t>(static_cast<int16_t>(length));
        Write(code.data(), static_cast<size_t>(length));
      }
      for (const auto& row : section.shortRows)
        WriteBlockCodedRow(row.data(), static_cast<int32_t>(row.size()));
      return;
    }
    std::vector<uint8_t> streams[kCodecStreamCount];
    // A single compressor takes every row in order, int rows first, so the reader must ask for
    // rows in the same order and with the same counts.
    CompressorInterface* compressor =
        CreateCompressor(options_.codec, nullptr, nullptr, &AppendToStream, streams);
    for (const auto& row : section.intRows) {
      CompressInt32Row(compressor, row.data(), nullptr, static_cast<int>(row.size()));
    }
    for (const auto& row : section.shortRows) {
      CompressUint16Row(compressor, row.data(), nullptr, static_cast<int>(row.size()));
    }
    DeleteCompressor(compressor);
    Mark("sub-buffers");
    for (const std::vector<uint8_t>& stream : streams) {
      // Each stream is written as a uint64 length followed by its bytes, the layout that
      // SubBuffers in the decompressor test builds by hand.
      Put<uint64_t>(stream.size());
      Write(stream.data(), stream.size());
    }
  }

  SaveOptions options_;
  // Set only while WriteNodeData writes an average storage.
  bool averages_ = false;  // an average storage is being written
  std::vector<uint8_t> bytes_;
  // emplace leaves an existing key untouched, so repeated names keep their first offset.
  std::map<std::string, size_t> offsets_;
};

// A fresh writer on each call, so the bytes never carry over from an earlier call. gGameTree must
// be non-null.
inline std::vector<uint8_t> WriteSavedTree(SaveOptions options) {
  SavedTreeWriter writer(options);
  return writer.Serialise();
}

}  // namespace saved_tree_test
