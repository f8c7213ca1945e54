// Writes .proto files from the message tables of the LiveKit peer's protocol
// package (its protoc-gen-es output), so that no field number is typed by hand.
//
//   node generate_proto.mjs <package gen folder> <output folder> <import prefix> <file>...
//
// <file> names a table module without its suffix (e.g. livekit_rtc); every
// module a listed one draws types from is written too.

import { readdirSync, mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

const [genDir, outDir, importPrefix, ...roots] = process.argv.slice(2);
if (!genDir || !outDir || importPrefix === undefined || roots.length === 0) {
  console.error("usage: generate_proto.mjs <gen folder> <output folder> <import prefix> <file>...");
  process.exit(2);
}

const scalarNames = {
  1: "double", 2: "float", 3: "int64", 4: "uint64", 5: "int32", 6: "fixed64", 7: "fixed32",
  8: "bool", 9: "string", 12: "bytes", 13: "uint32", 15: "sfixed32", 16: "sfixed64",
  17: "sint32", 18: "sint64",
};
// Types the tables take from the protobuf runtime itself.
const wellKnown = { "google.protobuf.Timestamp": "google/protobuf/timestamp.proto" };

// An enum object carries its type under the runtime's own symbol; looked up by
// its description so that this script needs no copy of the runtime.
function enumTypeOf(value) {
  const key = Object.getOwnPropertySymbols(value).find((s) => s.description === "@bufbuild/protobuf/enum-type");
  return key ? value[key] : undefined;
}

// typeName -> { file, kind: "message" | "enum", type }
const types = new Map();
const modules = readdirSync(genDir).filter((name) => /^livekit_[a-z0-9_]+_pb\.js$/.test(name));
for (const moduleName of modules) {
  const file = moduleName.replace(/_pb\.js$/, "");
  const exported = await import(pathToFileURL(resolve(genDir, moduleName)).href);
  for (const value of Object.values(exported)) {
    if (typeof value === "function" && value.typeName && value.fields) {
      types.set(value.typeName, { file, kind: "message", type: value });
    } else if (value && typeof value === "object") {
      const enumType = enumTypeOf(value);
      if (enumType) types.set(enumType.typeName, { file, kind: "enum", type: enumType });
    }
  }
}

function referencedTypeName(field) {
  if (field.kind === "message") return field.T.typeName;
  if (field.kind === "enum") return field.T.typeName;
  if (field.kind === "map" && field.V.kind !== "scalar") return field.V.T.typeName;
  return undefined;
}

function typeReference(kind, T) {
  if (kind === "scalar") {
    const name = scalarNames[T];
    if (!name) throw new Error(`unknown scalar type ${T}`);
    return name;
  }
  return "." + T.typeName;
}

function fieldType(field) {
  if (field.kind === "map") return `map<${scalarNames[field.K]}, ${typeReference(field.V.kind, field.V.T)}>`;
  return typeReference(field.kind, field.T);
}

function fieldLine(field, indent, inOneof) {
  const label = inOneof ? "" : field.repeated ? "repeated " : field.opt ? "optional " : "";
  return `${indent}${label}${fieldType(field)} ${field.name} = ${field.no};`;
}

function enumLines(enumType, indent) {
  const simpleName = enumType.typeName.split(".").pop();
  const lines = [`${indent}enum ${simpleName} {`];
  for (const value of enumType.values) lines.push(`${indent}  ${value.name} = ${value.no};`);
  lines.push(`${indent}}`);
  return lines;
}

// Nested types are found by name: "livekit.ClientInfo.SDK" lives in ClientInfo.
function childrenOf(typeName) {
  const prefix = typeName + ".";
  return [...types.entries()]
    .filter(([name]) => name.startsWith(prefix) && !name.slice(prefix.length).includes("."))
    .map(([, entry]) => entry);
}

function messageLines(messageType, indent) {
  const simpleName = messageType.typeName.split(".").pop();
  const lines = [`${indent}message ${simpleName} {`];
  const inner = indent + "  ";
  for (const child of childrenOf(messageType.typeName)) {
    lines.push(...(child.kind === "enum" ? enumLines(child.type, inner) : messageLines(child.type, inner)));
  }
  const written = new Set();
  for (const field of messageType.fields.list()) {
    if (field.oneof) {
      if (written.has(field.oneof.name)) continue;
      written.add(field.oneof.name);
      lines.push(`${inner}oneof ${field.oneof.name} {`);
      for (const member of field.oneof.fields) lines.push(fieldLine(member, inner + "  ", true));
      lines.push(`${inner}}`);
    } else {
      lines.push(fieldLine(field, inner, false));
    }
  }
  lines.push(`${indent}}`);
  return lines;
}

function protoText(file) {
  const own = [...types.entries()].filter(([, entry]) => entry.file === file);
  const imports = new Set();
  for (const [, entry] of own) {
    if (entry.kind !== "message") continue;
    for (const field of entry.type.fields.list()) {
      const referenced = referencedTypeName(field);
      if (!referenced) continue;
      if (wellKnown[referenced]) imports.add(wellKnown[referenced]);
      else if (!types.has(referenced)) throw new Error(`${file}: ${referenced} is in no table`);
      else if (types.get(referenced).file !== file) imports.add(`${importPrefix}${types.get(referenced).file}.proto`);
    }
  }
  const packageName = own.length ? own[0][0].split(".")[0] : "livekit";
  const lines = [
    `// Generated by generate_proto.mjs from the protocol package's ${file}_pb.js. Do not edit.`,
    `syntax = "proto3";`,
    `package ${packageName};`,
    ...[...imports].sort().map((path) => `import "${path}";`),
    "",
  ];
  for (const [name, entry] of own) {
    if (name.split(".").length !== 2) continue;  // nested: written inside its parent
    lines.push(...(entry.kind === "enum" ? enumLines(entry.type, "") : messageLines(entry.type, "")), "");
  }
  return { text: lines.join("\n"), imports };
}

mkdirSync(outDir, { recursive: true });
const pending = [...roots];
const done = new Set();
while (pending.length) {
  const file = pending.pop();
  if (done.has(file)) continue;
  done.add(file);
  if (!modules.includes(`${file}_pb.js`)) throw new Error(`no table module ${file}_pb.js`);
  const { text, imports } = protoText(file);
  writeFileSync(join(outDir, `${file}.proto`), text);
  for (const path of imports) {
    if (path.startsWith(importPrefix)) pending.push(path.slice(importPrefix.length).replace(/\.proto$/, ""));
  }
}
console.log([...done].sort().map((file) => `${file}.proto`).join(";"));
