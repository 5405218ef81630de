// Colours of the find box that do not follow the page's scheme: the result list is dark
// in both schemes, and marked matches are black on yellow everywhere.
export const FIND_LIST = { background: 'rgb(48, 47, 50)', text: '#e8e8e8', muted: '#999999' };
export const MATCH_MARK = { background: '#ffeb3b', text: '#000000' };
