#include "savedtree/load_tree.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "model/cards.h"
#include "model/game_tree.h"
#include "model/hand_categories.h"
#include "model/line_trie.h"
#include "model/ranges.h"
#include "model/tree_building.h"
#include "savedtree/node_data.h"
#include "savedtree/save_decompressor.h"
#include "shell/compression.h"
#include "shell/output.h"
#include "shell/settings.h"
#include "solver/engine_services.h"
#include "solver/river_row_groups.h"
#include "storage/storage_factory.h"

namespace {

constexpr char kMagic[] = "RK7:";
constexpr uint32_t kKnownFlags = kIncompleteTreeFlag | kIsomorphismOnFlag | kNewTreeFlag;
// Smallest stored trie record (four int32, three doubles, the child count), and its key.
constexpr uint64_t kTrieRecordBytes = 4 * 4 + 3 * 8 + 4;
constexpr uint64_t kTrieKeyBytes = 8;

struct TreeParameters {
  uint32_t flags = 0;
  int32_t forgottenStreet = -1;
  int32_t resultsStamp = -1;
  double cachedEvs[2][2] = {{0, 0}, {0, 0}};
  double cachedResults[2] = {0, 0};
};

// Everything phase A reads, in file order.
struct SavedTreeHeader {
  int32_t version = 0;
  uint8_t fileMode = 0;
  uint8_t lowCard = 0;
  uint8_t mustUseHoleCards = 0;
  uint8_t categoryOrder[kHandCategoryCount] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  CardMask flop = 0;
  CardMask turn = 0;
  CardMask river = 0;
  double pot[3] = {0, 0, 0};
  std::vector<double> ranges[2];
  std::unique_ptr<SchematicNode> trie;
  TreeParameters parameters;
  int32_t compressionLevel = 0;
};

void Require(bool valid) {
  if (!valid) ThrowInvalidFile();
}

HandCategoryOrder OrderFromBytes(const uint8_t (&bytes)[kHandCategoryCount]) {
  HandCategoryOrder order{};
  bool seen[kHandCategoryCount] = {};
  order.identity = true;
  for (int position = 0; position < kHandCategoryCount; ++position) {
    const uint8_t category = bytes[position];
    Require(category < kHandCategoryCount && !seen[category]);
    seen[category] = true;
    order.order[position] = category;
    order.inverse[category] = static_cast<uint8_t>(position);
    order.identity = order.identity && category == position;
  }
  return order;
}

void ReadBoard(FileReader& reader, SavedTreeHeader& header) {
  header.flop = ReadLittleEndian<uint64_t>(reader);
  header.turn = ReadLittleEndian<uint64_t>(reader);
  header.river = ReadLittleEndian<uint64_t>(reader);
  const CardMask deck = (CardMask{1} << kCardCount) - 1;
  Require(((header.flop | header.turn | header.river) & ~deck) == 0);
  Require(CardCount(header.flop) == 3 && CardCount(header.turn) <= 1 && CardCount(header.river) <= 1);
  Require((header.flop & header.turn) == 0 && (header.flop & header.river) == 0 &&
          (header.turn & header.river) == 0);
  Require(header.river == 0 || header.turn != 0);
}

void ReadRange(FileReader& reader, std::vector<double>& range) {
  range.resize(kComboCount);
  reader.Read(range.data(), sizeof(double) * range.size());
  // The weights set_range accepts: nothing negative, nothing beyond single precision.
  for (double w : range) Require(w >= 0 && w <= FLT_MAX);
}

bool IsFiniteDouble(double value) { return std::isfinite(value); }

// Whether `value` is a whole number in [low, high]: the amounts set_pot and add_line take are
// int32, and nothing else may reach the payoffs (a pot of 1e300 makes every result NaN).
bool IsWholeIn(double value, double low, double high) {
  return value >= low && value <= high && value == std::trunc(value);
}
bool IsLineAmount(double value) { return IsWholeIn(value, 0, INT32_MAX); }

// One trie record's own fields into `node`; returns its child count (0 for a leaf).
int32_t ReadTrieFields(FileReader& reader, SchematicNode& node) {
  node.player = ReadLittleEndian<int32_t>(reader);
  node.streetIndex = ReadLittleEndian<int32_t>(reader);
  node.bets = ReadLittleEndian<int32_t>(reader);
  node.nodeIndex = ReadLittleEndian<int32_t>(reader);
  node.amount = ReadLittleEndian<double>(reader);
  node.invested[0] = ReadLittleEndian<double>(reader);
  node.invested[1] = ReadLittleEndian<double>(reader);
  const int32_t children = ReadLittleEndian<int32_t>(reader);
  Require(node.player == 0 || node.player == 1);
  Require(node.bets >= 0);
  Require(IsLineAmount(node.amount) && IsLineAmount(node.invested[0]) && IsLineAmount(node.invested[1]));
  if (children <= 0) return 0;
  // Each child takes at least its key and a record: the count cannot promise more.
  Require(static_cast<uint64_t>(children) <= reader.BytesLeft() / (kTrieKeyBytes + kTrieRecordBytes));
  return children;
}

// The trie, depth first, without recursion: a hostile file may nest as deep as it has bytes.
std::unique_ptr<SchematicNode> ReadTrie(FileReader& reader) {
  auto root = std::make_unique<SchematicNode>();
  struct Open {
    SchematicNode* node;
    int32_t childrenLeft;
  };
  std::vector<Open> open;
  const int32_t rootChildren = ReadTrieFields(reader, *root);
  Require(root->streetIndex == 0);
  if (rootChildren > 0) open.push_back({root.get(), rootChildren});
  while (!open.empty()) {
    Open& top = open.back();
    if (top.childrenLeft == 0) {
      open.pop_back();
      continue;
    }
    // The open nodes are the path to the next child: it lies open.size() actions deep.
    Require(open.size() <= static_cast<size_t>(kMaxLineDepth));
    --top.childrenLeft;
    SchematicNode* parent = top.node;
    const double key = ReadLittleEndian<double>(reader);
    Require(IsLineAmount(key) || key == -1);
    auto child = std::make_unique<SchematicNode>();
    child->parent = parent;
    const int32_t children = ReadTrieFields(reader, *child);
    // In 64 bits: a damaged street index may be any int32.
    const int64_t step = int64_t{child->streetIndex} - parent->streetIndex;
    Require(step == 0 || step == 1);
    SchematicNode* raw = child.get();
    // A repeated key keeps the later child; the earlier one is complete and can go.
    parent->children[key] = std::move(child);
    if (children > 0) open.push_back({raw, children});
  }
  return root;
}

TreeParameters ReadTreeParameters(FileReader& reader, int rootStreet) {
  TreeParameters p;
  p.flags = ReadLittleEndian<uint32_t>(reader);
  p.forgottenStreet = ReadLittleEndian<int32_t>(reader);
  p.resultsStamp = ReadLittleEndian<int32_t>(reader);
  reader.Read(p.cachedEvs, sizeof p.cachedEvs);
  p.cachedResults[1] = ReadLittleEndian<double>(reader);
  p.cachedResults[0] = ReadLittleEndian<double>(reader);
  Require((p.flags & ~kKnownFlags) == 0);
  // A river-rooted tree deals no cards: it has no suits to exchange.
  Require(!(rootStreet == 3 && (p.flags & kIsomorphismOnFlag)));
  Require(p.forgottenStreet == -1 ||
          ((p.forgottenStreet == 2 || p.forgottenStreet == 3) && p.forgottenStreet > rootStreet));
  Require(p.resultsStamp >= -1);
  for (const auto& player : p.cachedEvs) Require(IsFiniteDouble(player[0]) && IsFiniteDouble(player[1]));
  Require(IsFiniteDouble(p.cachedResults[0]) && IsFiniteDouble(p.cachedResults[1]));
  return p;
}

// Phase A, steps up to the compression level: nothing outside the header changes.
SavedTreeHeader ReadHeader(FileReader& reader) {
  SavedTreeHeader header;
  char magic[5] = {};
  reader.Read(magic, 4);
  if (std::strcmp(magic, kMagic) != 0) ThrowInvalidFile();
  header.version = ReadLittleEndian<int32_t>(reader);
  if (header.version > kNewestSavedTreeVersion) {
    ThrowCommandError("unsupported data format, update to latest version");
  }
  reader.SetFormatVersion(header.version);
  if (header.version >= 4) header.fileMode = ReadLittleEndian<uint8_t>(reader) != 0 ? 1 : 0;
  if (header.version >= 8) {
    header.lowCard = ReadLittleEndian<uint8_t>(reader);
    header.mustUseHoleCards = ReadLittleEndian<uint8_t>(reader);
    reader.Read(header.categoryOrder, sizeof header.categoryOrder);
    Require(header.lowCard <= 4 && header.mustUseHoleCards <= 2);
    OrderFromBytes(header.categoryOrder);
  }
  ReadBoard(reader, header);
  reader.Read(header.pot, sizeof header.pot);
  for (double value : header.pot) Require(IsWholeIn(value, INT32_MIN, INT32_MAX));
  ReadRange(reader, header.ranges[0]);
  ReadRange(reader, header.ranges[1]);
  header.trie = ReadTrie(reader);
  const int rootStreet = 1 + (header.turn != 0) + (header.river != 0);
  header.parameters = ReadTreeParameters(reader, rootStreet);
  header.compressionLevel = ReadLittleEndian<int32_t>(reader);
  Require(header.compressionLevel >= 0 && header.compressionLevel <= 5);
  return header;
}

std::vector<std::string> ReadTreeInfoLines(FileReader& reader) {
  std::vector<std::string> lines;
  if (reader.FormatVersion() < 7) return lines;
  const int32_t count = ReadLittleEndian<int32_t>(reader);
  if (count <= 0) return lines;
  Require(static_cast<uint64_t>(count) <= reader.BytesLeft() / sizeof(int32_t));
  for (int32_t i = 0; i < count; ++i) {
    const int32_t length = ReadLittleEndian<int32_t>(reader);
    std::string line;
    if (length > 0) {
      Require(static_cast<uint64_t>(length) <= reader.BytesLeft());
      line.resize(static_cast<size_t>(length));
      reader.Read(line.data(), line.size());
      // A line must stay one line of show_tree_info.
      Require(line.find('\n') == std::string::npos && line.find('\0') == std::string::npos);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

void ApplyTreeParameters(GameTree& tree, const SavedTreeHeader& header) {
  const TreeParameters& p = header.parameters;
  tree.storage.formatVersion = header.version;
  tree.flags = p.flags;
  // The load makes no storages on the forgotten streets (a file saved after a rebuild may
  // still say complete): go and the results walk must not reach them. Without a forgotten
  // street every storage is in the file, whatever the flag says (the writer's solve_all_splits
  // leaves it set after a re-solve): the tree is complete, go runs and the results are
  // computed afresh.
  if (p.forgottenStreet >= 0) {
    tree.flags |= kIncompleteTreeFlag;
  } else {
    tree.flags &= ~kIncompleteTreeFlag;
  }
  tree.forgottenStreet = p.forgottenStreet;
  // A complete tree is evaluated from its storages: the file's split values and cached figures
  // may predate them (the writer's solve_all_splits, re-solves and set_strategy keep the stamp
  // at the iteration count), so the first query that walks to a split computes them afresh.
  tree.caches.resultsStamp = p.forgottenStreet >= 0 ? p.resultsStamp : -1;
  std::memcpy(tree.caches.cachedEvs, p.cachedEvs, sizeof tree.caches.cachedEvs);
  tree.caches.cachedResults[0] = p.cachedResults[0];
  tree.caches.cachedResults[1] = p.cachedResults[1];
}

// Phase B. The tree is current from here on; the caller drops it on any failure.
std::vector<std::string> ReadTreeBody(FileReader& reader, const SavedTreeHeader& header) {
  GameTree& tree = *gGameTree;
  ApplyTreeParameters(tree, header);
  // As ApplyCompressionLevel: the level's pair shapes the solver parameters and storages.
  const CompressionModes modes = CompressionModesOf(header.compressionLevel);
  ReconfigureGame(modes.regret, modes.average);
  LoadTreeStorages(tree, reader, header.fileMode);
  std::vector<std::string> lines = ReadTreeInfoLines(reader);
  Require(reader.BytesLeft() == 0);
  // Walks and queries end the process on river rows they cannot decode: decode them all now,
  // so that damage is this load's error instead.
  DecodeEveryRiverGroup(tree);
  return lines;
}

void CommitSettings(SavedTreeHeader& header, PreparedTree& prepared, std::vector<std::string> lines) {
  gLowCard = header.lowCard;
  gMustUseHoleCards = header.mustUseHoleCards;
  (void)RestoreHandCategoryOrder(header.version >= 8 ? header.categoryOrder : nullptr);
  gFlopMask = header.flop;
  gTurnMask = header.turn;
  gRiverMask = header.river;
  for (int i = 0; i < 3; ++i) gPot[i] = header.pot[i];
  ApplyAccuracy();  // a fraction target follows the pot, as after set_pot
  gRange[0] = std::move(header.ranges[0]);
  gRange[1] = std::move(header.ranges[1]);
  gLineTrie = std::move(header.trie);
  RecordBuiltTree(prepared);
  gActualCompression = header.compressionLevel;
  gTreeInfoLines = std::move(lines);
  gFileResultsFlag = header.fileMode;
}

void LoadTwoPhases(FileReader& reader) {
  // Phase A: read, check and build beside the current tree.
  SavedTreeHeader header = ReadHeader(reader);
  TreeBuildInputs inputs;
  inputs.flop = header.flop;
  inputs.turn = header.turn;
  inputs.river = header.river;
  inputs.ranges[0] = header.ranges[0];
  inputs.ranges[1] = header.ranges[1];
  inputs.lines = header.trie.get();
  inputs.pot = header.pot[2];
  inputs.rules.lowCard = header.lowCard;
  inputs.rules.mustUseHoleCards = header.mustUseHoleCards;
  inputs.rules.categoryOrder = OrderFromBytes(header.categoryOrder);
  // The file's own isomorphism, whatever the current setting: its rows follow that board tree.
  inputs.isomorphism = (header.parameters.flags & kIsomorphismOnFlag) != 0 ? 1 : 0;
  PreparedTree prepared = PrepareGameTree(std::move(inputs));
  prepared.tree->storage.formatVersion = header.version;

  // Phase B: the old tree goes first, so the peak is one tree's storages.
  FreeTree();
  InstallGameTree(std::move(prepared.tree));
  std::vector<std::string> lines;
  try {
    lines = ReadTreeBody(reader, header);
  } catch (...) {
    FreeTree();
    throw;
  }
  CommitSettings(header, prepared, std::move(lines));
}

}  // namespace

void LoadSavedTree(FileReader& reader) {
  try {
    LoadTwoPhases(reader);
  } catch (const IOException& e) {
    ThrowCommandError(e.Text());
  } catch (const CommandError&) {
    throw;
  } catch (const CodecError&) {
    ThrowInvalidFile();
  } catch (const std::bad_alloc&) {
    ThrowCommandError("out of memory");
  } catch (const std::length_error&) {
    ThrowCommandError("out of memory");
  } catch (const std::runtime_error& e) {
    // A storage refusing its data gives its own whole line ("ERROR: incompatible data").
    const std::string text = e.what();
    if (text.rfind("ERROR: ", 0) == 0) ThrowReadyError(text + "\n");
    ThrowCommandError(text);
  }
}
