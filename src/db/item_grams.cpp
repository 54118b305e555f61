/*
 * Turns text into hashed keys of its pieces, so that an FTS5 lookup can narrow down the items. A
 * document passes through the tokenizer, which gives all its two-character pieces and those of
 * for_each_long_gram; a query passes through query_gram_keys, which picks a few of its own pieces.
 * Both sides share like_chars, bigram_weight and gram_key, so changing one of these makes new
 * queries miss what is already indexed. Item changes wait in a queue table until flush_item_search
 * moves them into the index.
 */
#include "db/item_grams.h"

#include <algorithm>
#include <array>

namespace pelko::db {

namespace {

// The value bits of a lead byte from 0xC0 on, as SQLite's own decoder takes them.
constexpr std::array<unsigned char, 64> kLeadBits = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x00, 0x01, 0x02, 0x03, 0x00, 0x01, 0x00, 0x00,
};

// Exactly 64 digits, so six bits of a hash always index one; none is a quote, so a key can stand
// inside a quoted FTS5 string.
constexpr char kKeyDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_-";

// Each step can be undone (a xor with its own shift, a product with an odd number), so different
// inputs never give the same result.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// Everything outside ASCII counts as a word character, spaces and punctuation there included.
bool is_word_char(std::uint32_t c) {
  if (c >= 0x80) return true;
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Together these limit a query of three or more characters to twelve keys.
constexpr std::size_t kQueryLongGrams = 8;
constexpr std::size_t kQueryTrigrams = 4;

// The tokenizer keeps no state; FTS5 only needs a handle.
int create_tokenizer(void*, const char**, int, Fts5Tokenizer** out) {
  // Only its address is used, as a handle that is not null.
  static char handle;
  *out = reinterpret_cast<Fts5Tokenizer*>(&handle);
  return SQLITE_OK;
}

void delete_tokenizer(Fts5Tokenizer*) {}

using TokenCallback = int (*)(void*, int, const char*, int, int, int);

// A document gives its keys; a query's quoted strings are keys already.
int tokenize(Fts5Tokenizer*, void* ctx, int flags, const char* text, int size,
             TokenCallback token) {
  // Hashing a query's key again would give a key that no document holds.
  if (flags & FTS5_TOKENIZE_QUERY) {
    return size > 0 ? token(ctx, 0, text, size, 0, size) : SQLITE_OK;
  }
  const std::vector<std::uint32_t> chars = like_chars(std::string_view(text, size));
  int rc = SQLITE_OK;
  auto give = [&](std::size_t begin, std::size_t length) {
    // After the first error from FTS5 the remaining pieces are passed over, and that error is the
    // result.
    if (rc != SQLITE_OK) return;
    const std::string key = gram_key(chars.data() + begin, length);
    rc = token(ctx, 0, key.data(), static_cast<int>(key.size()), 0, size);
  };
  // Written as i + 1 < size because size() - 1 would wrap around for an empty text.
  for (std::size_t i = 0; i + 1 < chars.size(); ++i) give(i, 2);
  for_each_long_gram(chars, give);
  return rc;
}

// FTS5 hands out its interface by writing it through the bound pointer while the statement steps;
// the result stays null if that does not happen.
fts5_api* fts5_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) return nullptr;
  sqlite3_bind_pointer(stmt, 1, &api, "fts5_api_ptr", nullptr);
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  return api;
}

}  // namespace

std::vector<std::uint32_t> like_chars(std::string_view text) {
  std::vector<std::uint32_t> out;
  out.reserve(text.size());
  const auto* z = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = z + text.size();
  while (z < end && *z != 0) {
    std::uint32_t c = *z++;
    if (c >= 0xc0) {
      // The bytes C3 A9 give 3 from the table, then (3 << 6) + 0x29 = 0xE9.
      c = kLeadBits[c - 0xc0];
      while (z < end && (*z & 0xc0) == 0x80) c = (c << 6) + (0x3f & *z++);
      // Values that an overlong form brings below 0x80, surrogates, and 0xFFFE and 0xFFFF all
      // become the replacement character.
      if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE) c = 0xFFFD;
    } else if (c >= 'A' && c <= 'Z') {
      c += 'a' - 'A';
    }
    out.push_back(c);
  }
  return out;
}

std::uint32_t bigram_weight(std::uint32_t a, std::uint32_t b) {
  // The shift leaves 31 bits, so the top bit is free to lift a pair of word characters above every
  // other pair, whatever their hashes.
  const auto h = static_cast<std::uint32_t>(mix((std::uint64_t{a} << 32) | b) >> 33);
  return is_word_char(a) && is_word_char(b) ? h | 0x80000000u : h;
}

std::string gram_key(const std::uint32_t* chars, std::size_t count) {
  // The length is part of the seed, so pieces of different lengths start from different states.
  std::uint64_t h = 0xcbf29ce484222325ULL ^ count;
  for (std::size_t i = 0; i < count; ++i) h = (h ^ chars[i]) * 0x100000001b3ULL;
  h = mix(h);
  std::string key(8, '0');
  for (char& k : key) {
    k = kKeyDigits[h & 63];
    h >>= 6;
  }
  return key;
}

std::vector<std::string> query_gram_keys(std::string_view query) {
  const std::vector<std::uint32_t> chars = like_chars(query);
  if (chars.size() < 2) return {};
  // for_each_long_gram gives nothing below three characters, so the piece of two is the only key
  // to look up.
  if (chars.size() == 2) return {gram_key(chars.data(), 2)};
  std::vector<std::pair<std::size_t, std::size_t>> longer;
  std::vector<std::size_t> trigrams;
  for_each_long_gram(chars, [&](std::size_t begin, std::size_t length) {
    if (length == 3)
      trigrams.push_back(begin);
    else
      longer.emplace_back(begin, length);
  });
  // Stable, so pieces of equal length stay in query order before the cut.
  std::stable_sort(longer.begin(), longer.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  // Cut before the three-character pieces join, so long pieces cannot crowd them out.
  if (longer.size() > kQueryLongGrams) longer.resize(kQueryLongGrams);
  // Spread over the query, first and last included.
  const std::size_t picked = std::min(trigrams.size(), kQueryTrigrams);
  for (std::size_t k = 0; k < picked; ++k) {
    // With ten pieces and four picks this takes 0, 3, 6 and 9; a single pick would divide by zero.
    const std::size_t i = picked == 1 ? 0 : k * (trigrams.size() - 1) / (picked - 1);
    longer.emplace_back(trigrams[i], 3);
  }
  std::vector<std::string> keys;
  for (const auto& [begin, length] : longer) {
    std::string key = gram_key(chars.data() + begin, length);
    // Repeated text repeats its pieces: "aaaa" holds "aaa" twice and gives one key.
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
  }
  return keys;
}

Result<void> flush_item_search(Connection& conn) {
  std::int64_t upto = 0;
  {
    auto last = conn.prepare("SELECT max(seq) FROM items_search_queue");
    if (!last) return std::unexpected(last.error());
    auto row = last->step();
    if (!row) return std::unexpected(row.error());
    // max() over an empty queue still gives one row, holding NULL: nothing to move.
    if (!*row || last->column_type(0) == SQLITE_NULL) return {};
    auto seq = last->integer(0);
    if (!seq) return std::unexpected(seq.error());
    upto = *seq;
  }
  // A savepoint also works inside a transaction that is already open, where BEGIN would fail.
  if (auto r = conn.exec("SAVEPOINT item_search_flush"); !r) return r;
  // A value of 'delete' in the column named after the table tells FTS5 to remove the row's
  // entries, which it finds from the old text in data; NULL there makes a plain insert. The order
  // by seq keeps a row's removals and inserts in the sequence they were queued.
  auto move = conn.prepare(
      "INSERT INTO items_search (items_search, rowid, data) SELECT CASE WHEN take_out THEN "
      "'delete' END, item, data FROM items_search_queue WHERE seq <= ?1 ORDER BY seq");
  Result<void> r = move ? move->bind(1, upto).run() : std::unexpected(move.error());
  if (r) {
    // The same bound as the insert, so just the moved changes leave the queue.
    auto drop = conn.prepare("DELETE FROM items_search_queue WHERE seq <= ?1");
    r = drop ? drop->bind(1, upto).run() : std::unexpected(drop.error());
  }
  // ROLLBACK TO undoes the work but keeps the savepoint open, hence the RELEASE after it. The
  // queue is then as before, and the first error is returned.
  if (!r) {
    (void)conn.exec("ROLLBACK TO item_search_flush; RELEASE item_search_flush;");
    return r;
  }
  return conn.exec("RELEASE item_search_flush");
}

int register_item_grams(sqlite3* db) {
  fts5_api* api = fts5_of(db);
  if (!api) return SQLITE_ERROR;
  // FTS5 copies this table of functions, so it may be a local.
  fts5_tokenizer tokenizer{create_tokenizer, delete_tokenizer, tokenize};
  return api->xCreateTokenizer(api, kItemGramsTokenizer, nullptr, &tokenizer, nullptr);
}

}  // namespace pelko::db
