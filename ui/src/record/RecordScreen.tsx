// Placeholder until the record screen lands (route "/record").
import { PlaceholderScreen } from '../shell/PlaceholderScreen';

export default function RecordScreen() {
  return <PlaceholderScreen name="record" active={null} />;
}
