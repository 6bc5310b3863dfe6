#pragma once
// Qt's own texts (the buttons and labels of the toolkit's dialogs) in Chinese, as every other
// text of the app. Where Qt's catalogues are not installed they stay in English; nothing fails.
// Call once, after the application object exists and before any view is loaded.
void installQtTranslations();
