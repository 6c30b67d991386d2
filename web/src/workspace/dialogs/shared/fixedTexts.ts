// Texts the dialogs send or show as they are, in every interface language:
// the cloud and the finished files know them by these words.

// The base name of an output whose own name came out blank.
export const FALLBACK_BASE_NAME = '主图'

// The group of type options whose category is blank.
export const BLANK_CATEGORY = '其他'
