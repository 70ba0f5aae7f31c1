// Runs one SQL statement in an in-memory DuckDB and prints how many rows it returned, so that
// a benchmark can check the peer did the work. Usage: node duckdb-query.mjs "SQL"
import { DuckDBInstance } from '@duckdb/node-api';

const sql = process.argv[2];
if (!sql) {
  console.error('usage: node duckdb-query.mjs "SQL"');
  process.exit(2);
}
const instance = await DuckDBInstance.create(':memory:');
const connection = await instance.connect();
const reader = await connection.runAndReadAll(sql);
console.log(reader.getRows().length);
