#pragma once

// The EterPack archive library. Start here.
//
// An EterPack archive is a pair of files: a data file with the encoded bytes
// of every stored file, and an index file with the encoded index of 192-byte
// records. EterPack writes and reads an archive; EterPackIndex is its table;
// AlgorithmProvider hands out the algorithms that encode entries (store as is,
// LZO1X, Snappy, and whatever else is registered); CryptedObject is the
// container that the compressing algorithms produce, encrypted with XTEA.
// Every operation returns a ResultCode and prints nothing; a caller that
// wants a code's line prints it with PrintResultCode (ResultCode.h), the one
// routine of the library that prints.
//
// Writing:  EterPack pack(&provider); pack.SetKeys(...); pack.Create(...);
//           pack.Put(...) per file; pack.Save(indexType);
// Reading:  EterPack pack(&provider); pack.SetKeys(...); pack.Open(...);
//           pack.Get(name, bytes);

#include "AlgorithmProvider.h"
#include "ByteBuffer.h"
#include "Crc32.h"
#include "CryptedObject.h"
#include "CryptedObjectAlgorithm.h"
#include "EterPack.h"
#include "EterPackFormat.h"
#include "EterPackIndex.h"
#include "IAlgorithm.h"
#include "ResultCode.h"
#include "TextCase.h"
#include "Xtea.h"
#include "algorithms/CompressingAlgorithm.h"
#include "algorithms/InvalidAlgorithm.h"
#include "algorithms/InvalidCOAlgorithm.h"
#include "algorithms/LzoAlgorithm.h"
#include "algorithms/RawAlgorithm.h"
#include "algorithms/SnappyAlgorithm.h"
