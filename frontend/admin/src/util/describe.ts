// Declarative page descriptions: a list page names its columns and its form
// fields; the shared table and form components render them.
export type ColumnKind = 'text' | 'money' | 'time' | 'tag' | 'bool' | 'image' | 'mono';

export interface Column {
  prop: string;
  label: string;
  kind?: ColumnKind;
  width?: number;
  minWidth?: number;
  sortable?: boolean;
  tags?: Record<string | number, { label: string; tone?: 'info' | 'warning' | 'success' | 'danger' | 'primary' }>;
  format?: (row: Record<string, unknown>) => string;
  /** With a column picker: hidden until the owner shows it. */
  hidden?: boolean;
  /** With a column picker: always shown. */
  always?: boolean;
  /** Rendered by the page's `cell-<prop>` slot. */
  slot?: boolean;
}

export type FieldKind =
  | 'text'
  | 'textarea'
  | 'number'
  | 'money'
  | 'switch'
  | 'select'
  | 'secret'
  | 'rich'
  | 'image'
  | 'color'
  | 'icon'
  | 'password';

export interface Option {
  value: string | number | boolean;
  label: string;
}

export interface Field {
  prop: string;
  label: string;
  kind?: FieldKind;
  required?: boolean;
  min?: number;
  placeholder?: string;
  help?: string;
  options?: Option[] | (() => Option[]);
  /** An image field whose upload also stores a small version for lists. */
  thumb?: boolean;
  /** Shown only when this returns true for the model. */
  when?: (model: Record<string, unknown>) => boolean;
}

export function optionsOf(field: Field): Option[] {
  if (!field.options) return [];
  return typeof field.options === 'function' ? field.options() : field.options;
}
