// The module worker that counts edits off the page.
import { serve_counts, type CountScope } from "./countService";

serve_counts(self as unknown as CountScope);
