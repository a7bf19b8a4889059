// Placeholder until the dashboard screen lands (route "/dashboard").
import { PlaceholderScreen } from '../shell/PlaceholderScreen';

export default function DashboardScreen() {
  return <PlaceholderScreen name="dashboard" active={'home'} />;
}
