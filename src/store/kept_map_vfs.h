#pragma once

namespace vemba::sql {

// The name of a file layer over SQLite's default one for connections that only read: it
// keeps a connection's memory map of the store file when another connection has
// committed. SQLite drops the whole map at the first read after any such commit and
// maps the file again, so each reader faulted in every page it read once more (about
// 150 ms over a store of a million items after each copy the user made). The map is
// shared with the file's cache, so it already shows what the other connection wrote;
// SQLite still reads pages from the write-ahead log and clears its own page cache as
// ever. The map is made again when the file shrank under it, or grew by more than a
// sixteenth past it while the map is not at its size limit. Null when the layer could
// not be registered (the connection then opens on the default one).
const char* keptMapVfs();

} // namespace vemba::sql
