#!/usr/bin/env bash
# Baseline for NoteStoreBench: the same schema, the same 10,000 note inserts (two tags each) in one transaction,
# and the same two reload queries, run by the sqlite3 command-line tool.
set -euo pipefail
n=${1:-10000}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
db="$dir/notes.db"
sqlite3 "$db" <<'SQL'
PRAGMA foreign_keys = ON;
CREATE TABLE notes(rowId INTEGER PRIMARY KEY, storeId TEXT NOT NULL, storeHash INTEGER, annotation TEXT, annotationTimestamp INTEGER, info BLOB, infoTimestamp INTEGER, creationDate REAL, creationDateTimestamp INTEGER, imageTimestamp INTEGER, thumbnailTimestamp INTEGER, tagsTimestamp INTEGER, transientImageName TEXT, transientThumbnailName TEXT, modified INTEGER NOT NULL, deleted INTEGER);
CREATE TABLE tags(rowId INTEGER PRIMARY KEY, label TEXT, noteId INTEGER, FOREIGN KEY(noteId) REFERENCES notes(rowId) ON DELETE CASCADE);
CREATE UNIQUE INDEX tags_index ON tags(label, noteId);
CREATE INDEX notes_storeId_index ON notes(storeId);
SQL
{
    echo "PRAGMA foreign_keys = ON; BEGIN EXCLUSIVE;"
    for ((i = 0; i < n; i++)); do
        t=$((1000 + i))
        echo "INSERT INTO notes (storeId, storeHash, annotation, annotationTimestamp, creationDate, creationDateTimestamp, info, infoTimestamp, transientImageName, imageTimestamp, transientThumbnailName, thumbnailTimestamp, tagsTimestamp, modified, deleted) VALUES ('note-$i',$i,'annotation $i',$t,$((1478307200 + i)).0,$t,NULL,$t,NULL,$t,NULL,$t,$t,0,0);"
        echo "INSERT INTO tags (noteId, label) VALUES (last_insert_rowid(),'work');"
        echo "INSERT INTO tags (noteId, label) VALUES ((SELECT max(rowId) FROM notes),'ideas');"
    done
    echo "COMMIT;"
} >"$dir/insert.sql"
ms() { date +%s%N; }
start=$(ms)
sqlite3 "$db" <"$dir/insert.sql"
insert=$((($(ms) - start) / 1000000))
start=$(ms)
sqlite3 "$db" "SELECT noteId, label FROM tags; SELECT * FROM notes;" >/dev/null
reload=$((($(ms) - start) / 1000000))
echo "sqlite3: insert $n notes (2 tags each), one transaction: $insert ms"
echo "sqlite3: reload queries (tags, notes), output discarded: $reload ms"
