#pragma once

// Registers `History` (the card history its views read) and `RecordRules` (a record's texts, for
// any page that shows a record) under `import Zelk`.
void registerHistoryTypes();
